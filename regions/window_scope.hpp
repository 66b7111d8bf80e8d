// Composite drawing operations narrow the caller's window to each part in turn; this scope
// keeps the window the caller gave and puts it back when the operation returns, whatever
// path it returns by.
#pragma once

#include "qv_image.h"

namespace qv::draw {

class window_scope {
public:
    explicit window_scope(qvimage *img) : img_(img), saved_(img->window) {}
    ~window_scope() { set(saved_); }
    window_scope(const window_scope &) = delete;
    window_scope &operator=(const window_scope &) = delete;

    // The caller's window.
    const qvxywind &saved() const { return saved_; }

    // Sets the window to columns x0..x1 and rows y0..y1 (full-image coordinates, far corner
    // exclusive) through the image's own window slot, which installs the matching line slots.
    void narrow(int x0, int y0, int x1, int y1) { set(qvxywind{{x0, y0}, {x1, y1}}); }

    void set(const qvxywind &w)
    {
        img_->window = w;
        img_->xwind(img_, &img_->window, 's');
    }

private:
    qvimage *img_;
    qvxywind saved_;
};

}  // namespace qv::draw
