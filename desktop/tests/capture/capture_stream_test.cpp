/*
 * Checks that a streaming converter to 24 kHz gives the expected samples however its input is cut
 * into calls, and that float samples become the right 16-bit bytes. test_signal() makes repeatable
 * input, chunking() cuts it up, and reference() recomputes the result from the same chunk list so
 * that the two can be compared bit for bit. A Resampler carries its filter and position from call
 * to call, so each run starts with a new one and feeds its pieces in order.
 */
#include "capture/capture_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace tolm::capture_stream;

namespace {

// The fixed seed makes equal arguments give equal samples, so separate runs can be compared. The
// sine peaks at 0.6 and the noise adds at most 0.05, which keeps the signal within ±0.65.
std::vector<float> test_signal(std::size_t n, std::uint32_t rate) {
    std::vector<float> s(n);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = 0.6f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / rate)) + noise(rng);
    return s;
}

// The rules written out plainly over one array: filter everything first, then
// walk each chunk's window with the position carried in input samples.
std::vector<float> reference(const std::vector<float>& in, std::uint32_t rate,
                             const std::vector<std::size_t>& chunks) {
    if (rate == 24000) return in;
    std::vector<float> p(in.size());
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    const bool filtered = rate > 24000;
    if (filtered) {
        // A second-order low-pass at 10800 Hz; at 48000 Hz w0 is about 1.414. The arithmetic stays
        // in float and in this order because the results are compared by bits, and doubles or
        // regrouped terms could round differently.
        float w0 = (10800.0f / static_cast<float>(rate)) * 6.2831855f;
        float s = std::sin(w0), c = std::cos(w0), alpha = s / 1.4142135f, n = 1.0f + alpha;
        b0 = 0.5f * (1.0f - c) / n;
        b1 = (1.0f - c) / n;
        b2 = b0;
        a1 = -2.0f * c / n;
        a2 = (1.0f - alpha) / n;
    }
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (!filtered) {
            p[i] = in[i];
            continue;
        }
        float y = b0 * in[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // x2 and y2 must take the old x1 and y1 before those are overwritten; the comma operator
        // guarantees this order.
        x2 = x1, x1 = in[i], y2 = y1, y1 = y;
        p[i] = y;
    }
    const double step = rate / 24000.0;
    std::vector<float> out;
    std::size_t base = 0, end = 0;  // pending window is p[base, end)
    double pos = 0;
    for (std::size_t c : chunks) {
        end += c;
        if (c == 0) continue;
        // Interpolation reads p[i + 1], so the last sample of the window waits for the next chunk.
        // With step 2 and 5760 samples the last position used is 5758, which gives 2880 outputs
        // and leaves pos at 5760.
        while (base + static_cast<std::size_t>(std::floor(pos)) + 1 < end) {
            std::size_t i = base + static_cast<std::size_t>(std::floor(pos));
            float f = static_cast<float>(pos - std::floor(pos));
            out.push_back(p[i] + (p[i + 1] - p[i]) * f);
            pos += step;
        }
        std::size_t k = static_cast<std::size_t>(std::floor(pos));
        // With the tested rates the step is at most 2, so k never passes the window's length. For
        // a larger step the min would keep base within the input and leave the excess in pos.
        std::size_t consumed = std::min(k, end - base);
        base += consumed;
        // Rebasing after each chunk changes how pos rounds, so the last bits of the output depend
        // on the chunk list. That is why reference() needs the same chunks as the run it is
        // compared with.
        pos -= static_cast<double>(consumed);
    }
    return out;
}

// "tick" is 120 ms of input, 5292 samples at 44100 Hz, and "random" can yield empty chunks. A name
// that matches no branch gives one chunk. The last chunk is cut so that the sizes add up to total.
std::vector<std::size_t> chunking(const char* kind, std::size_t total, std::uint32_t rate) {
    std::vector<std::size_t> c;
    std::mt19937 rng(11);
    std::uniform_int_distribution<std::size_t> any(0, 7000);
    std::size_t left = total;
    while (left > 0) {
        std::size_t n;
        if (std::strcmp(kind, "tick") == 0)
            n = rate * 120 / 1000;
        else if (std::strcmp(kind, "random") == 0)
            n = any(rng);
        else if (std::strcmp(kind, "single") == 0)
            n = 1;
        else
            n = total;
        n = std::min(n, left);
        c.push_back(n);
        left -= n;
    }
    return c;
}

// Unlike ==, this tells 0.0 from -0.0 and accepts two NaNs with the same bits.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(Resampler, BitExactForEveryRateAndChunking) {
    for (std::uint32_t rate : {16000u, 22050u, 24000u, 44100u, 48000u}) {
        const std::size_t total = rate * 2;  // two seconds
        const auto in = test_signal(total, rate);
        std::vector<float> whole;
        // "whole" has to stay first, because the other kinds are compared with the output it
        // stores.
        for (const char* kind : {"whole", "tick", "random", "single"}) {
            const auto chunks = chunking(kind, total, rate);
            Resampler r(rate);
            EXPECT_EQ(r.filtered(), rate > 24000);
            std::vector<float> out;
            std::size_t off = 0;
            for (std::size_t c : chunks) {
                auto part = r.process(std::span<const float>(in).subspan(off, c));
                out.insert(out.end(), part.begin(), part.end());
                off += c;
            }
            const auto ref = reference(in, rate, chunks);
            ASSERT_EQ(out.size(), ref.size()) << rate << " " << kind;
            std::size_t mismatches = 0;
            for (std::size_t i = 0; i < out.size(); ++i) mismatches += !same_bits(out[i], ref[i]);
            EXPECT_EQ(mismatches, 0u) << rate << " " << kind;

            // Continuous across chunking: the same count as the whole run (the
            // last input may wait), and the same values but for the last bits
            // of the interpolation weight.
            if (std::strcmp(kind, "whole") == 0) {
                whole = out;
                // This is 48000 for each rate. At 16000 Hz the last input has no neighbour yet and
                // 47999 samples come out, hence the tolerance of one.
                const double expect = total * 24000.0 / rate;
                EXPECT_NEAR(static_cast<double>(out.size()), expect, 1.0) << rate;
            } else {
                ASSERT_NEAR(static_cast<double>(out.size()), static_cast<double>(whole.size()), 1.0)
                    << rate << " " << kind;
                for (std::size_t i = 0; i < std::min(out.size(), whole.size()); ++i)
                    ASSERT_NEAR(out[i], whole[i], 1e-5) << rate << " " << kind << " at " << i;
            }
        }
    }
}

TEST(Resampler, PairedStepsMatchSeparateOnes) {
    // Rates and per-call lengths that differ between the two sources,
    // including calls where one side delivers nothing.
    const std::uint32_t rates[][2] = {
        {48000, 44100}, {48000, 48000}, {16000, 48000}, {24000, 44100}};
    for (auto [ra, rb] : rates) {
        const auto ia = test_signal(ra * 2, ra), ib = test_signal(rb * 2, rb);
        Resampler a1(ra), b1(rb), a2(ra), b2(rb);
        std::vector<float> oa1, ob1, oa2, ob2;
        std::mt19937 rng(5);
        std::uniform_int_distribution<std::size_t> len(0, 6000);
        // The two inputs differ in length for unequal rates: 32000 against 96000 samples for
        // 16000/48000. Once one side has run out, min() gives it empty spans while the other goes
        // on.
        for (std::size_t pa = 0, pb = 0; pa < ia.size() || pb < ib.size();) {
            const std::size_t na = std::min(len(rng), ia.size() - pa);
            const std::size_t nb = std::min(len(rng), ib.size() - pb);
            auto sa = std::span<const float>(ia).subspan(pa, na);
            auto sb = std::span<const float>(ib).subspan(pb, nb);
            a1.process_into(sa, oa1);
            b1.process_into(sb, ob1);
            Resampler::process_pair(a2, sa, oa2, b2, sb, ob2);
            pa += na, pb += nb;
        }
        // The sizes must match before memcmp, which reads both buffers by the length of the first.
        ASSERT_EQ(oa1.size(), oa2.size()) << ra << "/" << rb;
        ASSERT_EQ(ob1.size(), ob2.size()) << ra << "/" << rb;
        EXPECT_EQ(0, std::memcmp(oa1.data(), oa2.data(), oa1.size() * sizeof(float)));
        EXPECT_EQ(0, std::memcmp(ob1.data(), ob2.data(), ob1.size() * sizeof(float)));
    }
}

TEST(Resampler, EdgeCasesOfTheCallShapes) {
    {  // empty input changes nothing
        Resampler r(44100);
        std::vector<float> a(100, 0.25f);
        auto first = r.process(a);
        EXPECT_TRUE(r.process({}).empty());
        Resampler twin(44100);
        twin.process(a);
        EXPECT_EQ(r.process(a), twin.process(a));
        (void)first;
    }
    {  // 24 kHz passes through unchanged, with no delay
        Resampler r(24000);
        std::vector<float> a = {0.1f, -0.2f, 0.3f, NAN};
        auto out = r.process(a);
        ASSERT_EQ(out.size(), 4u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], a[i]);
        EXPECT_TRUE(std::isnan(out[3]));
    }
    {  // 48 kHz: 5760 in, 2880 out, each a filtered input sample, continuing exactly
        Resampler r(48000);
        auto in = test_signal(11520, 48000);
        auto a = r.process(std::span<const float>(in).first(5760));
        auto b = r.process(std::span<const float>(in).subspan(5760));
        EXPECT_EQ(a.size(), 2880u);
        EXPECT_EQ(b.size(), 2880u);
        // One chunk of 11520 can stand for the two calls because step 2 is exact in binary, so
        // rebasing loses no bits.
        auto ref = reference(in, 48000, {11520});
        a.insert(a.end(), b.begin(), b.end());
        for (std::size_t i = 0; i < a.size(); ++i) ASSERT_TRUE(same_bits(a[i], ref[i])) << i;
    }
    {  // 16 kHz: the last input of a call waits for its neighbour
        Resampler r(16000);
        auto in = test_signal(1920 * 3, 16000);
        // The step is 2/3 and positions must stay below 1919, so outputs 0 to 2878 fit, 2879 in
        // all. The held sample then joins the next 1920, which gives 2880.
        EXPECT_EQ(r.process(std::span<const float>(in).first(1920)).size(), 2879u);
        EXPECT_EQ(r.process(std::span<const float>(in).subspan(1920, 1920)).size(), 2880u);
        EXPECT_EQ(r.process(std::span<const float>(in).subspan(3840)).size(), 2880u);
    }
    {  // 44.1 kHz: the count per tick varies by one
        Resampler r(44100);
        // 5292 / 1.8375 is exactly 2880, but 1.8375 has no exact binary form, so the summed
        // position may land on either side of a boundary.
        std::vector<float> tick(5292, 0.0f);
        std::size_t lo = SIZE_MAX, hi = 0, total = 0;
        for (int i = 0; i < 50; ++i) {
            auto n = r.process(tick).size();
            lo = std::min(lo, n), hi = std::max(hi, n), total += n;
        }
        EXPECT_LE(hi - lo, 1u);
        EXPECT_NEAR(static_cast<double>(total), 50 * 2880.0, 1.0);
    }
    {  // a constant settles to itself (gain 1 at zero frequency)
        Resampler r(48000);
        std::vector<float> half(48000, 0.5f);
        // Only the last output is checked, since the filter starts from zero and needs time to
        // settle.
        auto out = r.process(half);
        EXPECT_NEAR(out.back(), 0.5f, 1e-6f);
    }
    {  // a zero rate gives nothing
        // The step would be 0 and the position would never advance, so this rate needs its own
        // exit.
        Resampler r(0);
        EXPECT_TRUE(r.process(std::vector<float>(10, 1.0f)).empty());
    }
}

TEST(Pcm16, ClampsTruncatesAndWritesLittleEndian) {
    // The scale is 32767 with truncation toward zero: 0.5 gives 16383.5 and so 16383. Full
    // negative scale is -32767, not -32768, and NaN becomes 0.
    const std::pair<float, std::int16_t> cases[] = {
        {0.0f, 0},       {1.0f, 32767},     {1.5f, 32767},       {-1.5f, -32767},
        {-1.0f, -32767}, {0.99999f, 32766}, {-0.99999f, -32766}, {NAN, 0},
        {0.5f, 16383},   {-0.00001f, 0},    {INFINITY, 32767},   {-INFINITY, -32767},
    };
    for (auto [x, v] : cases) {
        const float one[] = {x};
        auto bytes = pcm16_bytes(one);
        ASSERT_EQ(bytes.size(), 2u);
        // The casts to uint8_t stop a signed char from spreading its sign bit: 0x01 and 0x80 must
        // join as 0x8001, which is -32767.
        const auto got = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[0]) |
                                                   (static_cast<std::uint8_t>(bytes[1]) << 8));
        EXPECT_EQ(got, v) << x;
    }
    const float two[] = {1.0f, -1.0f};
    EXPECT_EQ(pcm16_bytes(two), std::string("\xff\x7f\x01\x80", 4));
    EXPECT_EQ(pcm16_bytes({}), "");
}
