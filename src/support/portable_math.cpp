#include "support/portable_math.h"

#include <cmath>
#include <limits>

namespace {

// A number as the sum of two doubles, hi carrying its leading bits and lo
// what hi leaves, |lo| <= half an ulp of hi.
struct double_double {
    double hi;
    double lo;
};

// The natural logarithm of 2, rounded to 106 bits.
const double_double ln2 = {0.6931471805599453, 2.3190468138462996e-17};

// 2^(k/64) for k = 0 to 63, rounded to 106 bits.
const double_double powers_of_two_sixty_fourths[64] = {
    {1.0, 0.0},
    {1.0108892860517005, -1.5234778603368577e-17},
    {1.0218971486541166, 5.109225028973444e-17},
    {1.0330248790212284, 7.600838874027088e-18},
    {1.0442737824274138, 8.551889705537965e-17},
    {1.0556451783605572, 1.759325738772092e-18},
    {1.0671404006768237, -7.899853966841582e-17},
    {1.0787607977571199, -6.656660436056593e-17},
    {1.0905077326652577, -3.046782079812471e-17},
    {1.102382583307841, 5.2660368715706944e-17},
    {1.1143867425958924, 1.0410278456845571e-16},
    {1.1265216186082418, 5.165856758795457e-17},
    {1.1387886347566916, 8.912812676025408e-17},
    {1.1511892299529827, 3.250710218863827e-17},
    {1.1637248587775775, 3.8292048369240935e-17},
    {1.1763969916502812, 5.554203254218079e-17},
    {1.189207115002721, 3.982015231465646e-17},
    {1.202156731452703, 6.644981499252301e-17},
    {1.215247359980469, -7.712630692681488e-17},
    {1.22848053610687, -1.89878163130253e-17},
    {1.241857812073484, 4.658027591836937e-17},
    {1.255380757024691, -6.7113898212968784e-18},
    {1.2690509571917332, 2.667932131342186e-18},
    {1.2828700160787783, 1.713594918243561e-17},
    {1.2968395546510096, 2.5382502794888315e-17},
    {1.3109612115247644, -7.181536135519454e-17},
    {1.3252366431597413, -2.8587312100388614e-17},
    {1.339667524053303, 8.927282594831732e-17},
    {1.3542555469368927, 7.70094837980299e-17},
    {1.3690024229745905, 9.593797919118849e-17},
    {1.383909881963832, -6.770511658794786e-17},
    {1.3989796725383112, -9.614213209051323e-17},
    {1.4142135623730951, -9.667293313452913e-17},
    {1.42961333839197, -1.2031642489053655e-17},
    {1.4451808069770467, -3.0237581349939873e-17},
    {1.460917794180647, -5.600377186075216e-17},
    {1.4768261459394993, -3.483994556892796e-17},
    {1.4929077282912648, 1.4192920154284036e-17},
    {1.5091644275934228, -1.016455327754295e-16},
    {1.5255981507445384, -1.1024941712342561e-16},
    {1.5422108254079407, 7.949834809697621e-17},
    {1.559004400237837, 3.7812070533575275e-17},
    {1.5759808451078865, -1.0136916471278304e-17},
    {1.593142151342267, -1.0094406542311964e-16},
    {1.6104903319492543, 2.4707192569797888e-17},
    {1.6280274218573478, -6.712955084707084e-17},
    {1.645755478153965, -1.0125679913674773e-16},
    {1.6636765803267364, 5.8909926967131e-17},
    {1.681792830507429, 8.199010020581497e-17},
    {1.7001063537185235, -8.0237193703977e-18},
    {1.718619298122478, -1.851380418263111e-17},
    {1.7373338352737062, 3.164389299292957e-17},
    {1.7562521603732995, 2.960140695448873e-17},
    {1.7753764925265212, 6.429731796556572e-17},
    {1.7947090750031072, 1.8227458427912087e-17},
    {1.8142521755003989, -9.969531538920349e-17},
    {1.8340080864093424, 3.283107224245627e-17},
    {1.8539791250833855, 9.761887490727594e-17},
    {1.8741676341103, -6.122763413004143e-17},
    {1.8945759815869656, 3.4034035352165297e-17},
    {1.9152065613971474, -1.0619946056195963e-16},
    {1.9360617934922943, 1.0332385960676326e-16},
    {1.9571441241754002, 8.960767791036668e-17},
    {1.978456026387951, 4.0388753109278167e-17},
};

double_double two_sum(double a, double b)
{
    double s = a + b;
    double b_part = s - a;
    double error = (a - (s - b_part)) + (b - b_part);
    return {s, error};
}

double_double quick_two_sum(double a, double b)  // |a| >= |b|
{
    double s = a + b;
    return {s, b - (s - a)};
}

// a in two halves of 26 bits each (Dekker's split).
double_double split(double a)
{
    const double splitter = 134217729.0;  // 2^27 + 1
    double c = splitter * a;
    double hi = c - (c - a);
    return {hi, a - hi};
}

double_double two_product(double a, double b)
{
    double p = a * b;
    double_double x = split(a);
    double_double y = split(b);
    double error = ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo;
    return {p, error};
}

double_double add(double_double a, double_double b)
{
    double_double s = two_sum(a.hi, b.hi);
    double_double t = two_sum(a.lo, b.lo);
    s.lo += t.hi;
    s = quick_two_sum(s.hi, s.lo);
    s.lo += t.lo;
    return quick_two_sum(s.hi, s.lo);
}

double_double multiply(double_double a, double_double b)
{
    double_double p = two_product(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return quick_two_sum(p.hi, p.lo);
}

double_double multiply(double_double a, double b)
{
    double_double p = two_product(a.hi, b);
    p.lo += a.lo * b;
    return quick_two_sum(p.hi, p.lo);
}

double_double divide(double_double a, double_double b)
{
    double q1 = a.hi / b.hi;
    double_double r = add(a, multiply(b, -q1));
    double q2 = r.hi / b.hi;
    r = add(r, multiply(b, -q2));
    double q3 = r.hi / b.hi;
    double_double q = quick_two_sum(q1, q2);
    return add(q, {q3, 0.0});
}

// ln x for a positive, finite x.
double_double natural_log(double x)
{
    int exponent = 0;
    double m = std::frexp(x, &exponent);  // x = m 2^exponent, m in [0.5, 1)
    if (m < 0.70710678118654752) {
        m *= 2.0;
        exponent -= 1;
    }
    // ln m = 2 atanh s = 2 (s + s^3/3 + s^5/5 + ...), s = (m - 1) / (m + 1),
    // |s| < 0.1716: the series' tail after s is below 1 % of it.
    double_double numerator = {m - 1.0, 0.0};  // exact for m in [0.5, 2]
    double_double denominator = two_sum(m, 1.0);
    double_double s = divide(numerator, denominator);
    double t = s.hi * s.hi;
    double tail = t * (1.0 / 3 + t * (1.0 / 5 + t * (1.0 / 7 + t * (1.0 / 9 + t * (1.0 / 11 + t * (1.0 / 13 +
                  t * (1.0 / 15 + t * (1.0 / 17 + t * (1.0 / 19 + t * (1.0 / 21 + t * (1.0 / 23)))))))))));
    double_double twice_s = {2.0 * s.hi, 2.0 * s.lo};
    double_double log_m = add(twice_s, multiply(twice_s, tail));
    return add(multiply(ln2, static_cast<double>(exponent)), log_m);
}

// e^r for |r| <= 0.006 (ln 2 / 128 and a little): its series' tail after
// 1 + r is below 2e-5, so the roundings in it stay far below an ulp.
double_double natural_exp(double_double r)
{
    double x = r.hi;
    double tail = x * x * (1.0 / 2 + x * (1.0 / 6 + x * (1.0 / 24 + x * (1.0 / 120 + x * (1.0 / 720)))));
    double_double sum = two_sum(1.0, r.hi);
    sum = add(sum, {r.lo, 0.0});
    return add(sum, {tail, 0.0});
}

// 2^y for y given as a double-double: 2^n 2^(k/64) e^(g ln 2), y = n +
// k/64 + g, |g| <= 1/128.
double exp2_of(double_double y)
{
    if (std::isnan(y.hi)) {
        return y.hi;
    }
    if (y.hi > 1100.0) {
        return std::numeric_limits<double>::infinity();
    }
    if (y.hi < -1100.0) {
        return 0.0;
    }
    double sixty_fourths = std::nearbyint(y.hi * 64.0);  // exact: a power of two
    double_double g = add({y.hi - sixty_fourths / 64.0, 0.0}, {y.lo, 0.0});
    double whole = std::floor(sixty_fourths / 64.0);
    int k = static_cast<int>(sixty_fourths - whole * 64.0);  // 0 to 63
    double_double r = add(multiply(ln2, g.hi), multiply(ln2, g.lo));
    double_double e = multiply(powers_of_two_sixty_fourths[k], natural_exp(r));
    return std::ldexp(e.hi + e.lo, static_cast<int>(whole));
}

bool special_log_argument(double x, double* result)
{
    if (std::isnan(x) || x < 0.0) {
        *result = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (x == 0.0) {
        *result = -std::numeric_limits<double>::infinity();
        return true;
    }
    if (std::isinf(x)) {
        *result = x;
        return true;
    }
    return false;
}

}  // namespace

double portable_log2(double x)
{
    double special = 0.0;
    if (special_log_argument(x, &special)) {
        return special;
    }
    double_double l = divide(natural_log(x), ln2);
    return l.hi + l.lo;
}

// As the C libraries of x86-64 compute it (fdlibm's e_log10.c): the
// exponent's part in two pieces and the natural logarithm of the rest
// scaled, so that this matches them where their natural logarithms agree.
double portable_log10(double x)
{
    double special = 0.0;
    if (special_log_argument(x, &special)) {
        return special;
    }
    const double inverse_ln10 = 4.34294481903251816668e-01;
    const double log10_2_hi = 3.01029995663611771306e-01;
    const double log10_2_lo = 3.69423907715893078616e-13;
    int exponent = 0;
    double m = std::frexp(x, &exponent);  // x = m 2^exponent, m in [0.5, 1)
    int k = exponent - 1;
    int below = k < 0 ? 1 : 0;  // the rest in [0.5, 1) for x below 1, else [1, 2)
    double rest = std::ldexp(m, 1 - below);
    double y = static_cast<double>(k + below);
    double_double l = natural_log(rest);
    double z = y * log10_2_lo + inverse_ln10 * (l.hi + l.lo);
    return z + y * log10_2_hi;
}

double portable_exp2(double x)
{
    return exp2_of({x, 0.0});
}

double portable_pow(double base, double exponent)
{
    if (exponent == 0.0) {
        return 1.0;
    }
    if (base == 0.0) {
        return exponent > 0.0 ? 0.0 : std::numeric_limits<double>::infinity();
    }
    if (base == 1.0) {
        return 1.0;
    }
    double special = 0.0;
    if (special_log_argument(base, &special)) {
        return std::isinf(base) ? (exponent > 0.0 ? base : 0.0) : special;
    }
    double_double log2_base = divide(natural_log(base), ln2);
    return exp2_of(multiply(log2_base, exponent));
}
