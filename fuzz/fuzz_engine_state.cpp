// The engine's own state text, as it comes back inside a project: any text,
// as long as a plug-in state may carry (1 MiB).
//
// Properties: a text is taken exactly when its UTF-8 bytes, split at every
// byte ' ', give "qvbleed1" and 96 numbers that are finite as 32-bit floats
// (read exactly, however many digits they have),
// and refused whole otherwise; whatever is stored saves as well-formed text
// that loads back to itself; with the loaded path in use the output stays
// finite and is never silenced (the reduction limit keeps the mask at or
// above -18 dB). The custom mutator writes whole states of 95 to 98 pieces
// and widens one piece to any length up to the input's room.

#include "EngineHarness.h"
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" size_t LLVMFuzzerMutate (uint8_t* data, size_t size, size_t maxSize);

namespace
{

qv::fuzz::EngineHarness& harness()
{
    static auto* h = [] {
        qv::fuzz::initialiseJuce();
        return new qv::fuzz::EngineHarness();
    }();
    return *h;
}

// Doubles from here up round to an infinite float (to nearest, ties to even).
const double floatOverflow = std::ldexp (1.0, 128) - std::ldexp (1.0, 103);

// A piece's leading number, as the C library reads one: whitespace, a sign,
// then only what a decimal number may hold (no hexadecimal, no words but
// "inf" and "nan", which are not finite); no number reads 0.
double leadingNumber (std::string_view piece)
{
    size_t at = 0;
    while (at < piece.size() && piece[at] != ' ' && std::isspace ((unsigned char) piece[at]))
        ++at;
    const size_t afterSign = at < piece.size() && (piece[at] == '+' || piece[at] == '-') ? at + 1 : at;
    if (piece.size() >= afterSign + 3)
    {
        const std::string word = juce::String (std::string (piece.substr (afterSign, 3))).toLowerCase().toStdString();
        if (word == "inf" || word == "nan")
            return std::numeric_limits<double>::infinity();
    }
    std::string number (piece.substr (0, afterSign));
    for (size_t i = afterSign; i < piece.size() && std::strchr ("0123456789.eE+-", piece[i]) != nullptr && piece[i] != 0; ++i)
        number += piece[i];
    return std::strtod (number.c_str(), nullptr);
}

// The rule a saved state has to meet, written out independently. The split
// is on the text's bytes: only the byte 0x20 separates, so a space spelled
// any other way (an overlong C0 A0, a no-break space) is part of a piece.
bool wellFormed (const juce::String& text)
{
    const std::string bytes = text.toStdString();
    if (bytes.empty())
        return false;
    std::vector<std::string_view> pieces;
    for (size_t from = 0; pieces.size() <= 97;)
    {
        const size_t at = bytes.find (' ', from);
        pieces.push_back (std::string_view (bytes).substr (from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            break;
        from = at + 1;
    }
    if (pieces.size() != 97 || pieces[0] != "qvbleed1")
        return false;
    for (size_t i = 1; i < pieces.size(); ++i)
    {
        const double v = leadingNumber (pieces[i]);
        if (! std::isfinite (v) || std::abs (v) >= floatOverflow)
            return false;
    }
    return true;
}

std::vector<std::string> splitAtSpaces (const std::string& text)
{
    std::vector<std::string> pieces;
    for (size_t from = 0;;)
    {
        const size_t at = text.find (' ', from);
        pieces.push_back (text.substr (from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            return pieces;
        from = at + 1;
    }
}

// Pieces as the engine writes them and as a damaged state may hold them.
const char* const samplePieces[] {
    "0.500000", "4.000000", "-1.000000", "0", "1e30", "-1e-30", "3.402823e38", "3.4028235e38",
    "3.4028236e38", "1e39", "1e-400", "inf", "-inf", "nan", "", "q0", "+2", "1,5", ".5e", "0x10",
    "\t1", "\xc0\xa0", "\xc2\xa0", "\xe3\x80\x80", ("1\xc0\xa0" "2"), "\xc0\x80",
};

// One long piece: digits that overflow or vanish, long fractions, exponents
// of many digits, runs of separators spelled other ways, plain filler.
std::string longPiece (std::minstd_rand& rng, size_t n)
{
    switch (rng() % 8)
    {
        case 0:  return "1" + std::string (n, '0');
        case 1:  return "0." + std::string (n, '0') + "1";
        case 2:  return std::string (n, '9');
        case 3:  return "1e" + std::string (n, '9');
        case 4:  return "0." + std::string (n, '3') + "e-7";
        case 5:
        {
            std::string s;
            while (s.size() < n)
                s += "\xc0\xa0";
            return s;
        }
        case 6:  return std::string (n, ' ');   // n empty pieces
        default: return std::string (n, 'x');
    }
}

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    std::minstd_rand rng (seed | 1u);
    if (rng() % 4 != 0)
        return LLVMFuzzerMutate (data, size, maxSize);

    std::vector<std::string> pieces;
    if (rng() % 2 == 0 || size == 0)
    {
        // A whole state of 95 to 98 pieces, mostly of one kind.
        const size_t count = 95 + rng() % 4;
        const auto common = samplePieces[rng() % std::size (samplePieces)];
        pieces.push_back (rng() % 8 ? "qvbleed1" : "qvbleed2");
        while (pieces.size() < count)
            pieces.push_back (rng() % 8 ? common : samplePieces[rng() % std::size (samplePieces)]);
    }
    else
    {
        pieces = splitAtSpaces (std::string (reinterpret_cast<const char*> (data), size));
    }

    size_t used = pieces.size();
    for (const auto& p : pieces)
        used += p.size();
    if (used < maxSize && rng() % 2 == 0)
    {
        // Widen one piece to fill what is left, or some of it.
        const size_t left = maxSize - used;
        const size_t n = rng() % 2 ? left : rng() % left;
        pieces[pieces.size() > 1 ? 1 + rng() % (pieces.size() - 1) : 0] = longPiece (rng, n);
    }

    std::string text;
    for (size_t i = 0; i < pieces.size(); ++i)
        text += (i ? " " : "") + pieces[i];
    text.resize (std::min (text.size(), maxSize));
    std::memcpy (data, text.data(), text.size());
    return text.size();
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& h = harness();
    h.engine.receive (juce::JSON::parse (R"({"type":"profile","clear":true})"));
    QV_FUZZ_CHECK (h.engine.saveState().isEmpty());

    const juce::String text = qv::fuzz::textFrom (data, size);
    h.engine.loadState (text);
    const juce::String saved = h.engine.saveState();
    qv::fuzz::noteReach (saved.isNotEmpty() ? 1 : 0, saved.isNotEmpty() ? "taken" : "refused", size);

    QV_FUZZ_CHECK (saved.isEmpty() != wellFormed (text));
    if (saved.isEmpty())
        return 0;
    QV_FUZZ_CHECK (wellFormed (saved));

    h.engine.loadState (saved);
    QV_FUZZ_CHECK (h.engine.saveState() == saved);

    // The loaded path in use (Learned path, position 12) from the next block
    // on. Input RMS 0.177; the mask cannot go below 10^(-18/20) = 0.126.
    h.settings[12] = 1.0f;
    h.engine.loadState (saved);
    const double rms = h.run (2);
    QV_FUZZ_CHECK (rms > 0.005);
    h.settings[12] = 0.0f;
    return 0;
}
