/* Condition codes of pixel search, region growing, boundary following and
   blob listing (the `cond` arguments), and the find-kernel index each code
   maps to (qvip8mapcond; the find kernels of qv_find_kernels.h are listed in
   that order). Every header whose functions take a condition code includes
   this one. */
#ifndef QV_CONDITIONS_H
#define QV_CONDITIONS_H

/* Condition codes: element v passes when v OP value; the map codes test
   map[v] & mask. Complementary tests differ in bit 0 of the index.
   QV_COND_NOT set in a code negates it. */
#define QV_COND_GE 2
#define QV_COND_LT 24
#define QV_COND_GT 19
#define QV_COND_LE 9
#define QV_COND_EQ 20
#define QV_COND_NE 11
#define QV_COND_MAP1 92 /* map byte AND mask nonzero */
#define QV_COND_MAP0 93 /* map byte AND mask zero */
#define QV_COND_NOT 0x80

/* Find-kernel indices. */
#define QV_FINDIX_GE 0
#define QV_FINDIX_LT 1
#define QV_FINDIX_GT 2
#define QV_FINDIX_LE 3
#define QV_FINDIX_EQ 4
#define QV_FINDIX_NE 5
#define QV_FINDIX_MAP1 6
#define QV_FINDIX_MAP0 7

#endif /* QV_CONDITIONS_H */
