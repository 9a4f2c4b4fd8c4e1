#include "numeric/format_f15.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "util/util.h"

int mygsl_format_f15(char *buf, double x)
{
    REQUIRE(buf != nullptr);
    uint64_t bits;
    memcpy(&bits, &x, sizeof bits);
    const int bexp = static_cast<int>((bits >> 52) & 0x7ff);
    if (bexp == 0x7ff || std::fabs(x) >= 18446744073709551616.0) /* 2^64 */
        return snprintf(buf, MYGSL_F15_BUFSIZE, "%.15f", x);
    const uint64_t P = 1000000000000000ULL; /* 10^15 */
    const uint64_t frac = bits & ((uint64_t(1) << 52) - 1);
    /* |x| = mant 2^e exactly */
    uint64_t mant = (bexp == 0) ? frac : (frac | (uint64_t(1) << 52));
    int e = (bexp == 0) ? -1074 : bexp - 1075;
    uint64_t ip, fp; /* integer part and the 15 decimals of round(|x| 10^15) */
    if (e >= 0) {
        ip = mant << e;
        fp = 0;
    } else {
        /* q = round(mant 10^15 / 2^s), ties to even; mant 10^15 < 2^103 */
        int s = -e;
        unsigned __int128 v = static_cast<unsigned __int128>(mant) * P, q = 0;
        if (s < 104) {
            q = v >> s;
            unsigned __int128 r = v - (q << s), half = static_cast<unsigned __int128>(1) << (s - 1);
            if (r > half || (r == half && (q & 1) != 0)) q++;
        } /* else |x| 10^15 < 1/2 */
        if (q >> 64 == 0) {
            ip = static_cast<uint64_t>(q) / P;
            fp = static_cast<uint64_t>(q) % P;
        } else {
            ip = static_cast<uint64_t>(q / P);
            fp = static_cast<uint64_t>(q % P);
        }
    }
    char *c = buf;
    if ((bits >> 63) != 0) *c++ = '-';
    char digits[24];
    int nd = 0;
    do {
        digits[nd++] = static_cast<char>('0' + ip % 10);
        ip /= 10;
    } while (ip != 0);
    while (nd > 0) *c++ = digits[--nd];
    *c++ = '.';
    for (int k = 14; k >= 0; k--) {
        c[k] = static_cast<char>('0' + fp % 10);
        fp /= 10;
    }
    c += 15;
    *c = '\0';
    return static_cast<int>(c - buf);
}

void mygsl_fput_f15(FILE *fp, double x)
{
    REQUIRE(fp != nullptr);
    char buf[MYGSL_F15_BUFSIZE];
    int n = mygsl_format_f15(buf, x);
    fwrite(buf, 1, static_cast<size_t>(n), fp);
}
