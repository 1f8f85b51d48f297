// The transform: against the direct sum and its inverse, and the same bits
// as the textbook loop in every form it runs.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>
#include "tarvelo/engine/Fft.h"

using namespace tarvelo;

namespace
{
const double pi = 3.14159265358979323846;
}

TEST (Fft, MatchesDirectTransformAndInverts)
{
    for (int n : { 8, 64, 1024 })
    {
        Fft fft (n);
        std::mt19937 rng ((unsigned) n);
        std::uniform_real_distribution<double> u (-1.0, 1.0);
        std::vector<double> re ((size_t) n), im ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            re[(size_t) i] = u (rng);
            im[(size_t) i] = u (rng);
        }
        const auto re0 = re, im0 = im;
        fft.forward (re.data(), im.data());

        double worst = 0.0;
        for (int k = 0; k < n; ++k)
        {
            std::complex<long double> acc = 0;
            for (int t = 0; t < n; ++t)
                acc += std::complex<long double> (re0[(size_t) t], im0[(size_t) t])
                       * std::polar<long double> (1.0L, -2.0L * (long double) pi * k * t / n);
            worst = std::max (worst, (double) std::abs (acc - std::complex<long double> (re[(size_t) k], im[(size_t) k])));
        }
        EXPECT_LT (worst, 1e-12 * n) << n;

        fft.inverse (re.data(), im.data());
        for (int i = 0; i < n; ++i)
        {
            EXPECT_NEAR (re[(size_t) i], re0[(size_t) i], 1e-14);
            EXPECT_NEAR (im[(size_t) i], im0[(size_t) i], 1e-14);
        }
    }
}

TEST (Fft, SameBitsAsTheTextbookLoop)
{
    // The transform as written out: bit reversal, then for len = 2 .. N the
    // butterflies with k = j N / len. Any reordering of the arithmetic shows.
    auto reference = [] (std::vector<double>& re, std::vector<double>& im, bool inverse)
    {
        const int n = (int) re.size();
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
                std::swap (re[(size_t) i], re[(size_t) r]);
                std::swap (im[(size_t) i], im[(size_t) r]);
            }
        }
        for (int len = 2; len <= n; len *= 2)
        {
            const int m = len / 2, stride = n / len;
            for (int s = 0; s < n; s += len)
                for (int j = 0; j < m; ++j)
                {
                    const int k = j * stride;
                    const double wr = std::cos (2.0 * pi * k / n);
                    const double wi = inverse ? std::sin (2.0 * pi * k / n) : -std::sin (2.0 * pi * k / n);
                    const size_t a = (size_t) (s + j), b = a + (size_t) m;
                    const double xr = re[b] * wr - im[b] * wi, xi = re[b] * wi + im[b] * wr;
                    re[b] = re[a] - xr; im[b] = im[a] - xi;
                    re[a] = re[a] + xr; im[a] = im[a] + xi;
                }
        }
        if (inverse)
            for (int i = 0; i < n; ++i)
            {
                re[(size_t) i] /= n;
                im[(size_t) i] /= n;
            }
    };

    // Every length, with the vector forms and with the plain ones.
    std::vector<std::pair<int, bool>> cases;
    for (int n : { 4, 8, 16, 32, 128, 512, 1024, 2048, 4096 })
        for (bool vector : { true, false })
            cases.emplace_back (n, vector);
    for (const auto& [n, vector] : cases)
    {
        Fft fft (n, vector);
        std::mt19937 rng ((unsigned) n + 1);
        std::uniform_real_distribution<double> u (-1.0, 1.0);
        std::vector<double> re ((size_t) n), im ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            // Some exact zeros: the butterflies with the twiddle 1 take x = b,
            // which may differ from b w only in the sign of a zero.
            re[(size_t) i] = i % 7 == 3 ? 0.0 : u (rng);
            im[(size_t) i] = i % 5 == 1 ? 0.0 : u (rng);
        }
        for (bool inverse : { false, true })
        {
            auto r1 = re, i1 = im, r2 = re, i2 = im;
            if (inverse)
                fft.inverse (r1.data(), i1.data());
            else
                fft.forward (r1.data(), i1.data());
            reference (r2, i2, inverse);
            // The out-of-place forms the engine uses give the same bits.
            std::vector<double> r3 ((size_t) n), i3 ((size_t) n);
            if (inverse)
            {
                fft.inverseUnscaledFrom (re.data(), im.data(), r3.data(), i3.data());
                for (int i = 0; i < n; ++i)
                {
                    r3[(size_t) i] *= 1.0 / n;
                    i3[(size_t) i] *= 1.0 / n;
                }
            }
            else
            {
                fft.forwardFrom (re.data(), im.data(), r3.data(), i3.data());
            }
            int differing = 0;
            for (int i = 0; i < n; ++i)
                differing += (r1[(size_t) i] != r2[(size_t) i]) + (i1[(size_t) i] != i2[(size_t) i])
                           + (r3[(size_t) i] != r2[(size_t) i]) + (i3[(size_t) i] != i2[(size_t) i]);
            EXPECT_EQ (differing, 0) << n << (inverse ? " inverse" : " forward") << (vector ? "" : " plain");
        }

        // The engine's fused forms: the window applied while reading a ring
        // (oldest sample at start, wrapping), and the real gains on each bin
        // and its mirror applied while reading the spectrum.
        std::vector<double> win ((size_t) n), gains ((size_t) n / 2 + 1);
        for (int i = 0; i < n; ++i)
            win[(size_t) i] = std::sin (pi * (i + 0.5) / n);
        for (auto& g : gains)
            g = u (rng);
        for (int start : { 0, n / 4, 3 * n / 4, 4 % n })     // the last: not on a quarter of the ring
        {
            auto wr = re, wi = im;
            for (int i = 0; i < n; ++i)
            {
                wr[(size_t) i] = win[(size_t) i] * re[(size_t) ((start + i) & (n - 1))];
                wi[(size_t) i] = win[(size_t) i] * im[(size_t) ((start + i) & (n - 1))];
            }
            reference (wr, wi, false);
            std::vector<double> r4 ((size_t) n), i4 ((size_t) n);
            fft.forwardWindowed (re.data(), im.data(), win.data(), start, r4.data(), i4.data());
            EXPECT_EQ (r4, wr) << n << " windowed from " << start << (vector ? "" : " plain");
            EXPECT_EQ (i4, wi) << n << " windowed from " << start << (vector ? "" : " plain");
        }
        auto gr = re, gi = im;
        for (int k = 0; k < n; ++k)
        {
            const double g = gains[(size_t) (k <= n / 2 ? k : n - k)];
            gr[(size_t) k] *= g;
            gi[(size_t) k] *= g;
        }
        reference (gr, gi, true);
        std::vector<double> r5 ((size_t) n), i5 ((size_t) n);
        fft.inverseMasked (re.data(), im.data(), gains.data(), r5.data(), i5.data());
        for (int i = 0; i < n; ++i)
        {
            r5[(size_t) i] *= 1.0 / n;
            i5[(size_t) i] *= 1.0 / n;
        }
        EXPECT_EQ (r5, gr) << n << " masked inverse" << (vector ? "" : " plain");
        EXPECT_EQ (i5, gi) << n << " masked inverse" << (vector ? "" : " plain");
    }
}
