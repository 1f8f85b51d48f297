#include "Fft.h"

#include <cmath>

namespace tarvelo
{

Fft::Fft (int size) : n (size)
{
    const double pi = 3.14159265358979323846;
    const int halfN = n / 2;
    cosT.resize ((size_t) halfN);
    sinT.resize ((size_t) halfN);
    for (int k = 0; k < halfN; ++k)
    {
        cosT[(size_t) k] = std::cos (2.0 * pi * k / n);
        sinT[(size_t) k] = std::sin (2.0 * pi * k / n);
    }

    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    for (int i = 0; i < n; ++i)
    {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b))
                r |= 1 << (bits - 1 - b);
        if (i < r)
        {
            swaps.push_back (i);
            swaps.push_back (r);
        }
    }

    stageCos.resize ((size_t) (n > 1 ? n - 1 : 1));
    stageSinFwd.resize (stageCos.size());
    stageSinInv.resize (stageCos.size());
    for (int m = 1; m < n; m *= 2)
    {
        const int stride = n / (2 * m);
        for (int j = 0; j < m; ++j)
        {
            const size_t at = (size_t) (m - 1 + j);
            stageCos[at] = cosT[(size_t) (j * stride)];
            stageSinFwd[at] = -sinT[(size_t) (j * stride)];
            stageSinInv[at] = sinT[(size_t) (j * stride)];
        }
    }
}

void Fft::transform (double* re, double* im, const double* stageSin) const noexcept
{
    const int* sw = swaps.data();
    const size_t numSwaps = swaps.size();
    for (size_t p = 0; p < numSwaps; p += 2)
    {
        const int i = sw[p], r = sw[p + 1];
        const double tr = re[i]; re[i] = re[r]; re[r] = tr;
        const double ti = im[i]; im[i] = im[r]; im[r] = ti;
    }

    // len = 2: the twiddle is cos 0 = 1, -+sin 0 = 0, so x = b (up to the sign of a zero).
    for (int s = 0; s < n; s += 2)
    {
        const double xr = re[s + 1], xi = im[s + 1];
        re[s + 1] = re[s] - xr; im[s + 1] = im[s] - xi;
        re[s] = re[s] + xr;     im[s] = im[s] + xi;
    }

    for (int m = 2; m < n; m *= 2)
    {
        const double* __restrict wrT = stageCos.data() + (m - 1);
        const double* __restrict wiT = stageSin + (m - 1);
        const int len = 2 * m;
        for (int s = 0; s < n; s += len)
        {
            double* __restrict ar = re + s;
            double* __restrict ai = im + s;
            double* __restrict br = re + s + m;
            double* __restrict bi = im + s + m;
            for (int j = 0; j < m; ++j)
            {
                const double wr = wrT[j], wi = wiT[j];
                const double xr = br[j] * wr - bi[j] * wi;
                const double xi = br[j] * wi + bi[j] * wr;
                br[j] = ar[j] - xr; bi[j] = ai[j] - xi;
                ar[j] = ar[j] + xr; ai[j] = ai[j] + xi;
            }
        }
    }
}

void Fft::forward (double* re, double* im) const noexcept
{
    transform (re, im, stageSinFwd.data());
}

void Fft::inverse (double* re, double* im) const noexcept
{
    transform (re, im, stageSinInv.data());
    // N is a power of two, so multiplying by 1/N is exactly dividing by N.
    const double scale = 1.0 / n;
    for (int i = 0; i < n; ++i)
    {
        re[i] *= scale;
        im[i] *= scale;
    }
}

} // namespace tarvelo
