/* Status codes returned by every libqv function that can fail.
   0 is success, positive values are counts or flags a function reports,
   negative values are the failures below. */
#ifndef QV_STATUS_H
#define QV_STATUS_H

enum qv_status {
    QV_OK = 0,
    QV_EARG = -1,          /* bad or missing argument, invalid window, unequal images */
    QV_ENOMEM = -2,        /* out of memory */
    QV_ESTATE = -5,        /* inconsistent state */
    QV_EFITSVARIANT = -6,  /* FITS variant not supported */
    QV_EIO = -7,           /* read or write error */
    QV_EDATA = -10,        /* data malformed, truncated, wrong format, index out of range */
    QV_ENOTOFFERED = -11,  /* scan mode, variant or direct access not offered */
    QV_EABSENT = -12,      /* item absent */
    QV_EOPENREAD = -13,    /* file cannot be opened for reading or updating */
    QV_EOPENWRITE = -14,   /* file cannot be created or opened for writing */
    QV_ERANGE = -15,       /* a derived size or a capacity out of range */
    QV_ESINGULAR = -17,    /* numerical fit singular or not converging */
    QV_ETYPE = -19,        /* pixel type not supported */
    QV_EPIXIES = -21,      /* component count, selection or colour layout not supported */
    QV_ESMALL = -31        /* result too small */
};

#endif /* QV_STATUS_H */
