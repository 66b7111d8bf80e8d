/* Views that present one image as another without copying: the odd/even line
   view (one field of an interlaced image at full height) and the dimension
   adapters between two- and three-dimensional images. A view keeps a
   reference to its parent (an address, or a relative reference -128..-1
   naming record v + 65 of the same array of image records); the parent must
   outlive the view. The views allocate nothing and need no release. */
#ifndef QV_VIEWS_H
#define QV_VIEWS_H

#include <stdint.h>
#include "qv_export.h"
#include "qv_image.h"

QV_BEGIN_DECLS

/* View lines 2i and 2i + 1 both show parent line 2i + odd (odd 0 or 1),
   counted from the first line of the parent's window. The low byte of mode
   nonzero shares the parent's coordinates and window. 0, or QV_EARG for a null
   view, a null parent, odd other than 0 or 1, or a one-line view with odd 1
   (the view is then a null image). Tag "QVIMYOdd". */
QV_API int qvimage_yodd(qvimage *view, qvimage *parent, int mode, int odd);

/* Two-dimensional view of a three-dimensional image. Axis codes 0 x, 2 y,
   4 z: the view's x runs along parent axis xaxis, its y along yaxis, and the
   third axis is held at fixed (relative to the parent's window). flags 0x80
   stacks all frames of the parent's window vertically instead (W wide, D x H
   high; the axes and fixed are ignored). 0; QV_EARG for a null view or parent,
   bad or equal axes, a fixed coordinate outside the parent's window or an
   invalid parent window; QV_ERANGE for a stacked height beyond 32 bits. Tag
   "QVIM3to2". */
QV_API int qvimage_def2from3(qvimage *view, qvimage3 *parent, int xaxis, int yaxis, int fixed, uint32_t flags);

/* Three-dimensional view, one frame deep, of a two-dimensional image. Mode
   low byte 0: the view has the size of the parent's window; nonzero: it
   shares the parent's extent and window. 0, or QV_EARG for a null view or
   parent. Tag "QVIM2to3". */
QV_API int qvimage_def3from2(qvimage3 *view, qvimage *parent, int mode);

/* Three-dimensional view of a three-dimensional image whose frames are
   rotated: view frame z is parent frame (z + window corner z + zoffset) mod
   the depth of the parent's window. mode nonzero shares the parent's window.
   The fourth and fifth arguments are not used. 0, or QV_EARG for a null view, a
   null parent or a parent of depth 0. Tag "QVIM3to3". */
QV_API int qvimage3_def3from3(qvimage3 *view, qvimage3 *parent, int zoffset, int reserved1, int reserved2,
                              int mode);

QV_END_DECLS

#endif /* QV_VIEWS_H */
