// Two independent doubles worked on together: one SSE2 instruction for
// both where the target has it (both of ours do), two scalar operations
// otherwise.  Each lane rounds exactly as the scalar operation does (IEEE
// double, nothing fused or reordered), so the bits are the same either
// way; only the count of square roots and divisions, which bound the
// Field analysis, halves.
#ifndef ZK_LANES_H
#define ZK_LANES_H

#include <math.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zk {

#if defined(__SSE2__)

struct Lanes {
    __m128d v;
};
inline Lanes lanes(double first, double second) { return Lanes{_mm_set_pd(second, first)}; }
inline Lanes operator+(Lanes a, Lanes b) { return Lanes{_mm_add_pd(a.v, b.v)}; }
inline Lanes operator-(Lanes a, Lanes b) { return Lanes{_mm_sub_pd(a.v, b.v)}; }
inline Lanes operator*(Lanes a, Lanes b) { return Lanes{_mm_mul_pd(a.v, b.v)}; }
inline Lanes operator/(Lanes a, Lanes b) { return Lanes{_mm_div_pd(a.v, b.v)}; }
inline Lanes root(Lanes a) { return Lanes{_mm_sqrt_pd(a.v)}; }
inline double first(Lanes a) { return _mm_cvtsd_f64(a.v); }
inline double second(Lanes a) { return _mm_cvtsd_f64(_mm_unpackhi_pd(a.v, a.v)); }

#else

struct Lanes {
    double a, b;
};
inline Lanes lanes(double first, double second) { return Lanes{first, second}; }
inline Lanes operator+(Lanes x, Lanes y) { return Lanes{x.a + y.a, x.b + y.b}; }
inline Lanes operator-(Lanes x, Lanes y) { return Lanes{x.a - y.a, x.b - y.b}; }
inline Lanes operator*(Lanes x, Lanes y) { return Lanes{x.a * y.a, x.b * y.b}; }
inline Lanes operator/(Lanes x, Lanes y) { return Lanes{x.a / y.a, x.b / y.b}; }
inline Lanes root(Lanes x) { return Lanes{sqrt(x.a), sqrt(x.b)}; }
inline double first(Lanes x) { return x.a; }
inline double second(Lanes x) { return x.b; }

#endif

}  // namespace zk

#endif
