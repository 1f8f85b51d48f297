/*
 * Measures the bleed path over a whole file before the render, then hands it to the rendering
 * engine ahead of time. measure runs an engine of its own over the file and records a change
 * whenever the path differs; feed looks up three moments ahead of each block and sends their mean.
 * The record is kept in pages in a temporary file, or in memory when there is none. Writing has to
 * be finished before reading starts, because reading swaps the page that add appends to.
 */
#include "PathTimeline.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <unistd.h>
#include <utility>
#include "Paths.h"

namespace tarvelo::render
{

PathTimeline PathTimeline::measure (const EngineKit& kit, const std::vector<float>& params, SampleReader& channel,
                                    SampleReader& reference)
{
    PathTimeline t;
    std::string folder;
    t.spool = privateTemporaryFile ("path", folder);
    t.inMemory = t.spool < 0;
    auto engine = kit.make();
    constexpr int block = 512;
    engine->prepare (channel.sampleRate(), block, 2);
    engine->computeLatency (params.data());
    std::vector<float> left (block), right (block), sideLeft (block), sideRight (block);
    float* channels[] = { left.data(), right.data() };
    const qv::HostInfo host;
    qv::Engine::WindowFigures figures;
    std::array<float, bands> last {};
    const auto length = channel.length();
    for (std::int64_t pos = 0; pos < length; pos += block)
    {
        // The last block may be short: 1100 frames are read as 512, 512 and 76.
        const int n = (int) std::min ((std::int64_t) block, length - pos);
        channel.read (pos, n, left.data(), right.data());
        reference.read (pos, n, sideLeft.data(), sideRight.data());
        engine->setSideChain (sideLeft.data(), sideRight.data());
        // The buffer refers to left and right without copying, so the engine works in place; its
        // output is dropped when the next read overwrites it.
        juce::AudioBuffer<float> buffer (channels, std::min (2, channel.channels()), n);
        engine->process (buffer, params.data(), host);
        // Taken after every block, so that every window is published.
        if (! engine->takeWindowFigures (figures) || figures.numBands != bands || ! figures.reference)
            continue;
        std::array<float, bands> p;
        for (int b = 0; b < bands; ++b)
        {
            // Decibels become a power ratio: -20 dB gives 0.01. At -60 dB or below the band counts
            // as having no path at all.
            p[(size_t) b] = figures.pathDb[b] <= -60.0f ? 0.0f : std::pow (10.0f, figures.pathDb[b] / 10.0f);
            // A learned path holds at most +6 dB: a path above it (a reference
            // recorded far quieter than its bleed) stays the adaptive one's.
            if (p[(size_t) b] > maxHandedOver)
                return {};
        }
        // Equal paths in a row are stored once. A change is dated to the end of its block, the
        // point up to which the engine had heard the file when it published the path.
        if (t.count == 0 || p != last)
        {
            if (! t.add (pos + n, p))
                return {};
            last = p;
        }
    }
    if (! t.finishWriting())
        return {};
    return t;
}

// i is where the search starts and where its answer is left. False means only that a page could
// not be read.
bool PathTimeline::heardBy (std::int64_t t, std::size_t& i)
{
    // The last change heard by t; before the first, the first. The render
    // moves forward, so this walks a change or so from where i was.
    for (;;)
    {
        const auto* c = change (i);
        if (c == nullptr)
            return false;
        if (c->at <= t || i == 0)
            break;
        --i;
    }
    // With changes at 512, 2048 and 4096 and t = 3000, a start at index 0 moves to 1 and stops
    // there, as 4096 is still to come.
    while (i + 1 < count)
    {
        const auto* c = change (i + 1);
        if (c == nullptr)
            return false;
        if (c->at > t)
            break;
        ++i;
    }
    return true;
}

void PathTimeline::feed (qv::Engine& engine, std::int64_t pos, int n, double sampleRate)
{
    if (count == 0 || ! failed.empty())
        return;
    const auto ahead = pos + n + (std::int64_t) std::llround (leadSeconds * sampleRate);
    const auto spread = (std::int64_t) std::llround (spreadSeconds * sampleRate);
    const std::int64_t moments[] = { ahead - spread, ahead, ahead + spread };
    std::array<std::size_t, 3> i {};
    for (std::size_t m = 0; m < 3; ++m)
    {
        // Each moment resumes from its own last answer; the first time, it starts from that of the
        // moment before it, which is never later.
        i[m] = fed[m] != none ? fed[m] : (m > 0 ? i[m - 1] : 0);
        if (! heardBy (moments[m], i[m]))
            return;
    }
    // The same three changes would give the same mean, so the engine gets a message only when one
    // of them moves.
    if (i == fed)
        return;
    // Each change is copied out: reading the next may page the last out.
    std::array<double, bands> product;
    // The geometric mean of the three paths in each band: 0.01, 0.01 and 0.08 multiply to
    // 0.000008, whose cube root is 0.02. A zero in any of them makes the band zero.
    product.fill (1.0);
    for (auto k : i)
    {
        const auto* c = change (k);
        if (c == nullptr)
            return;
        for (int b = 0; b < bands; ++b)
            product[(size_t) b] *= c->path[(size_t) b];
    }
    fed = i;
    juce::Array<juce::var> ratio;
    for (double v : product)
        ratio.add (std::cbrt (v));
    // The var made from this pointer shares ownership by reference count, so the object is not
    // deleted here.
    auto* message = new juce::DynamicObject();
    message->setProperty ("type", "profile");
    message->setProperty ("ratio", ratio);
    engine.receive (juce::var (message));
}

namespace
{
    // pwrite may take fewer bytes than offered, so the rest is offered again from where it
    // stopped. An interrupted call is repeated; an error or no progress ends in false.
    bool writeAll (int fd, const void* data, std::size_t bytes, off_t at)
    {
        for (std::size_t done = 0; done < bytes;)
        {
            const auto w = ::pwrite (fd, static_cast<const char*> (data) + done, bytes - done, at + (off_t) done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += (std::size_t) w;
        }
        return true;
    }

    // The end of the file counts as failure too, so true means the whole range was filled.
    bool readAll (int fd, void* data, std::size_t bytes, off_t at)
    {
        for (std::size_t done = 0; done < bytes;)
        {
            const auto r = ::pread (fd, static_cast<char*> (data) + done, bytes - done, at + (off_t) done);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            done += (std::size_t) r;
        }
        return true;
    }
}

PathTimeline::PathTimeline (PathTimeline&& other) noexcept
{
    *this = std::move (other);
}

// Closes its own descriptor before taking the other's, and leaves -1 behind so that the source's
// destructor does not close the one moved.
PathTimeline& PathTimeline::operator= (PathTimeline&& other) noexcept
{
    if (this != &other)
    {
        if (spool >= 0)
            ::close (spool);
        spool = std::exchange (other.spool, -1);
        page = std::move (other.page);
        spare = std::move (other.spare);
        spareFirst = std::exchange (other.spareFirst, 0);
        count = std::exchange (other.count, 0);
        pageFirst = std::exchange (other.pageFirst, 0);
        fed = std::exchange (other.fed, { none, none, none });
        inMemory = std::exchange (other.inMemory, false);
        failed = std::move (other.failed);
    }
    return *this;
}

PathTimeline::~PathTimeline()
{
    if (spool >= 0)
        ::close (spool);
}

// The file holds the changes before pageFirst and page holds those from there on. A full page is
// written at its own offset and pageFirst moves past it.
bool PathTimeline::add (std::int64_t at, const std::array<float, bands>& path)
{
    page.push_back ({ at, path });
    ++count;
    if (inMemory || page.size() < perPage)
        return true;
    if (writeAll (spool, page.data(), page.size() * sizeof (Change), (off_t) (pageFirst * sizeof (Change))))
    {
        pageFirst += page.size();
        page.clear();
        return true;
    }
    return keepInMemory();
}

bool PathTimeline::finishWriting()
{
    // The last page is written and stays in memory, read as any other.
    if (inMemory || page.empty() || writeAll (spool, page.data(), page.size() * sizeof (Change), (off_t) (pageFirst * sizeof (Change))))
        return true;
    return keepInMemory();
}

// Afterwards page starts at index 0 and holds every change, so lookups find them there without the
// file. It fails only if the pages already written cannot be read back.
bool PathTimeline::keepInMemory()
{
    // No room for the file: what it holds comes back, and the rest stays in memory.
    std::vector<Change> all (pageFirst);
    if (! all.empty() && ! readAll (spool, all.data(), all.size() * sizeof (Change), 0))
        return false;
    all.insert (all.end(), page.begin(), page.end());
    page = std::move (all);
    pageFirst = 0;
    inMemory = true;
    ::close (spool);
    spool = -1;
    return true;
}

// k has to be below count. The pointer is good until a later call brings in another page.
const PathTimeline::Change* PathTimeline::change (std::size_t k)
{
    if (k >= pageFirst && k < pageFirst + page.size())
        return &page[k - pageFirst];
    // The three moments may straddle two pages: the one read before stays
    // at hand, so neither is read again for every block.
    if (k < spareFirst || k >= spareFirst + spare.size())
    {
        // Rounds k down to the start of its page: with 1000 changes to a page, 2345 gives 2000.
        // The last page may be shorter, hence the limit by count.
        const auto first = k / perPage * perPage;
        spare.resize (std::min (perPage, count - first));
        if (inMemory || ! readAll (spool, spare.data(), spare.size() * sizeof (Change), (off_t) (first * sizeof (Change))))
        {
            failed = std::string ("cannot read the bleed path back from its temporary file (") + std::strerror (errno) + ")";
            // Emptied so that a half-read page cannot pass the range test later; feed sends
            // nothing more once failed is set.
            spare.clear();
            return nullptr;
        }
        spareFirst = first;
    }
    // The page with k becomes the current one and the former page becomes the spare, so going back
    // and forth between two pages costs swaps and no reads.
    std::swap (page, spare);
    std::swap (pageFirst, spareFirst);
    return &page[k - pageFirst];
}

} // namespace tarvelo::render
