// Order keys to FILETIMEs with synthetic points (core/time/): the exact 64-bit scaling, then the
// calibration against a clock whose rate, noise and jumps the test sets, driven as the worker's
// clock drives it (a point whenever NeedsPoint says so). Natively under the sanitizers and under Wine.
#include "core/time/StampCalibration.h"
#include "core/time/TickRate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace tslog::core;

namespace {

constexpr uint64_t kUnitsPerSecond = 10000000;      // FILETIME: 100 ns
constexpr uint64_t kEpoch = 133500000000000000ull;  // a FILETIME of 2024
constexpr uint64_t kMs = 10000;                     // FILETIME units

TEST(TickScale, MultipliesAndDividesIn128Bits)
{
    struct Row {
        uint64_t a, b, c, expected;
    };
    const Row rows[] = {
        {0, 0, 1, 0},
        {7, 3, 2, 10},
        {UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX},
        {UINT64_MAX, 2, 4, UINT64_MAX / 2},
        {1ull << 63, 4, 8, 1ull << 62},
        {10000000000000ull, 10000000, 2900000000ull, 34482758620ull},  // an hour of a 2.9 GHz TSC
        {0xFFFFFFFF00000001ull, 0xFFFFFFFFull, 0xFFFFFFFFull, 0xFFFFFFFF00000001ull},
        {UINT64_MAX, UINT64_MAX, 1, UINT64_MAX},  // does not fit: saturates
        {5, 5, 0, UINT64_MAX},                    // no divisor: saturates
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.a << " * " << row.b << " / " << row.c);
        EXPECT_EQ(MulDiv(row.a, row.b, row.c), row.expected);
    }
    EXPECT_EQ(Multiply64(UINT64_MAX, UINT64_MAX).hi, UINT64_MAX - 1);
    EXPECT_EQ(Multiply64(UINT64_MAX, UINT64_MAX).lo, 1u);
#if defined(__SIZEOF_INT128__)
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 20000; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        const uint64_t a = x >> (i % 64), b = (x * 0x2545F4914F6CDD1Dull) >> (i % 61);
        const uint64_t c = (x | 1) >> (i % 37);
        const unsigned __int128 exact = static_cast<unsigned __int128>(a) * b / c;
        ASSERT_EQ(MulDiv(a, b, c), exact >> 64 != 0 ? UINT64_MAX : static_cast<uint64_t>(exact))
            << a << " * " << b << " / " << c;
    }
#endif
}

TEST(TickScale, RateScalesTicksToWithinOneUnit)
{
    struct Row {
        const char* name;
        uint64_t units, ticks;  // the rate
        uint64_t scaled;        // ticks to scale
    };
    const Row rows[] = {
        {"2.9 GHz TSC, an hour", 3600 * kUnitsPerSecond, 3600ull * 2900000000ull, 3600ull * 2900000000ull},
        {"2.9 GHz TSC, 100 ms of 1 s", kUnitsPerSecond, 2900000000ull, 290000000ull},
        {"10 MHz counter", 123456789, 123456789, 987654321},
        {"3.58 MHz counter, a day", 86400 * kUnitsPerSecond, 86400ull * 3579545, 86400ull * 3579545},
        {"one unit over the widest span", 1, UINT64_MAX, UINT64_MAX},
        {"the widest over one tick", UINT64_MAX, 1, 1},
        {"a standing clock", 0, 1000, 5000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TickRate rate = TickRate::Of(row.units, row.ticks);
        ASSERT_TRUE(rate.known);
        const uint64_t exact = MulDiv(row.scaled, row.units, row.ticks);
        const uint64_t scaled = rate.Scale(row.scaled);
        EXPECT_LE(scaled, exact);  // rounds down, so a line through a point never passes the next
        EXPECT_LE(exact - scaled, 1u);
    }
    EXPECT_FALSE(TickRate::Of(5, 0).known);
    EXPECT_EQ(TickRate::Of(UINT64_MAX, 1).Scale(2), UINT64_MAX);  // saturates
}

// A clock the test controls: FILETIME = epoch + ticks * units / ticksPer, plus `step` from
// `stepAt` on (someone set the clock), plus each point's noise.
struct World {
    uint64_t units = 1, ticks = 290;  // 2.9 GHz against 10 MHz
    uint64_t key0 = 5000000000000ull;
    int64_t step = 0;
    uint64_t stepAt = UINT64_MAX;

    uint64_t Truth(uint64_t key) const
    {
        const uint64_t t = key >= key0 ? kEpoch + MulDiv(key - key0, units, ticks) : kEpoch - MulDiv(key0 - key, units, ticks);
        return key >= stepAt ? static_cast<uint64_t>(static_cast<int64_t>(t) + step) : t;
    }
    uint64_t KeyAfter(uint64_t ms) const { return key0 + MulDiv(ms * kMs, ticks, units); }
};

constexpr StampTuning kPrecise{11, 500, 100 * kMs};

int64_t Error(const World& world, const CStampCalibration& calibration, uint64_t key)
{
    return static_cast<int64_t>(calibration.Convert(key)) - static_cast<int64_t>(world.Truth(key));
}

// As the worker's clock does: a point (noise of up to `noise` units, from a fixed sequence)
// whenever a key needs one, read `lag` ticks after the key.
struct Driver {
    World& world;
    CStampCalibration calibration;
    uint64_t noise = 0;
    uint64_t seed = 12345;
    uint64_t lag = 3000;

    Driver(World& w, const StampTuning& tuning = kPrecise) : world(w) { calibration.Reset(tuning); }
    void Point(uint64_t key)
    {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const int64_t jitter = noise == 0 ? 0 : static_cast<int64_t>((seed >> 33) % (2 * noise + 1)) - static_cast<int64_t>(noise);
        calibration.Add({key, static_cast<uint64_t>(static_cast<int64_t>(world.Truth(key)) + jitter)});
    }
    uint64_t Convert(uint64_t key)
    {
        if (calibration.NeedsPoint(key))
            Point(key + lag);
        return calibration.Convert(key);
    }
};

TEST(StampCalibration, ExactPointsConvertKeysBeforeBetweenAndAfterThemToTheirTimes)
{
    const World rates[] = {{1, 290}, {1, 1}, {10000000, 3579545}};  // TSC, QPC at 10 MHz, at 3.58 MHz
    for (World world : rates) {
        SCOPED_TRACE(testing::Message() << world.units << " units per " << world.ticks << " ticks");
        CStampCalibration calibration;
        calibration.Reset(kPrecise);
        for (uint64_t ms : {0, 100, 200, 1000, 1100})
            ASSERT_TRUE(calibration.Add({world.KeyAfter(ms), world.Truth(world.KeyAfter(ms))}));
        for (uint64_t ms : {0, 1, 50, 100, 150, 999, 1000, 1050, 1100, 1150, 1200})
            EXPECT_LE(std::abs(Error(world, calibration, world.KeyAfter(ms))), 2) << ms << " ms";
        EXPECT_LE(std::abs(Error(world, calibration, world.key0 - 10)), 2) << "before the first point";
        for (size_t i = 0; i < calibration.Count(); ++i)
            EXPECT_EQ(calibration.SegmentAt(i), 0u);
    }
}

TEST(StampCalibration, NoisyPointsKeepEveryKeyWithinThePointErrorFromStartOn)
{
    World world;
    Driver driver(world);
    driver.noise = kPrecise.pointError;
    driver.Point(world.key0);
    int64_t worst = 0;
    // A record every 20 us for 3 s (simulated), each converted as it arrives.
    const uint64_t step = world.KeyAfter(0) + MulDiv(200, world.ticks, world.units) - world.key0;
    for (uint64_t key = world.key0 + 1; key < world.KeyAfter(3000); key += step)
        worst = std::max(worst, std::abs(static_cast<int64_t>(driver.Convert(key)) - static_cast<int64_t>(world.Truth(key))));
    // A point off by e and a rate used up to 1/8 of its span: e + 2e/8, and a unit of rounding.
    EXPECT_LE(worst, static_cast<int64_t>(kPrecise.pointError + kPrecise.pointError / 4 + 2));
    // Quickly many points while the span is short, then one per 100 ms.
    const size_t segments = driver.calibration.SegmentAt(driver.calibration.Count() - 1);
    EXPECT_EQ(segments, 0u) << "noise within the point error is no jump";
    const double period = static_cast<double>(MulDiv(100 * kMs, world.ticks, world.units));
    EXPECT_NEAR(static_cast<double>(driver.calibration.DueTicks()), period, period * 1e-5)
        << "the due distance grew to the refresh period";
    // Thinned: the points held are a refresh period apart, the newest aside.
    const CStampCalibration& c = driver.calibration;
    for (size_t i = 2; i < c.Count(); ++i)
        EXPECT_GE(static_cast<double>(c.At(i - 1).key - c.At(i - 2).key), period * 0.999) << "point " << i;
    const TickRate exact = TickRate::Of(world.units * 1000000, world.ticks * 1000000);
    const uint64_t second = MulDiv(kUnitsPerSecond, world.ticks, world.units);
    const int64_t rateError = static_cast<int64_t>(driver.calibration.Rate().Scale(second)) - static_cast<int64_t>(exact.Scale(second));
    EXPECT_LE(std::abs(rateError), 10) << "units per second off";
}

TEST(StampCalibration, KeysTakenBeforeARefreshConvertFromThePointsAroundThem)
{
    World world;
    Driver driver(world);
    driver.noise = kPrecise.pointError;
    driver.Point(world.key0);
    std::vector<uint64_t> keys;
    for (uint64_t ms = 1; ms < 5000; ms += 7)
        keys.push_back(world.KeyAfter(ms));
    for (uint64_t key : keys)  // converted as they come, so points are taken
        driver.Convert(key);
    ASSERT_EQ(driver.calibration.Count(), CStampCalibration::kPoints);
    // Later, every key again, with the points since: the oldest from before the oldest point held.
    EXPECT_LT(driver.calibration.At(0).key, world.KeyAfter(2000));
    EXPECT_GT(driver.calibration.At(0).key, world.KeyAfter(1000)) << "the history has moved on";
    for (uint64_t key : keys) {
        ASSERT_LE(std::abs(Error(world, driver.calibration, key)), 3 * static_cast<int64_t>(kPrecise.pointError))
            << (key - world.key0) / world.ticks / kMs << " ms";
    }
}

TEST(StampCalibration, AfterAnIdleHourKeysOnBothSidesConvertWithinThePointError)
{
    World world;
    Driver driver(world);
    driver.noise = kPrecise.pointError;
    driver.Point(world.key0);
    const uint64_t early = world.KeyAfter(1);
    driver.Convert(early);  // a second point just after it, 1 ms baseline
    const uint64_t beforeIdle = world.KeyAfter(1) + 1000;
    EXPECT_FALSE(driver.calibration.NeedsPoint(beforeIdle));
    const uint64_t hour = 3600 * 1000;
    // An hour later: the key read before the idle hour still converts from the point before it;
    // one read after it takes a point first, and converts from it.
    const uint64_t afterIdle = world.KeyAfter(hour);
    EXPECT_TRUE(driver.calibration.NeedsPoint(afterIdle));
    const int64_t tolerance = 2 * static_cast<int64_t>(kPrecise.pointError);
    EXPECT_LE(std::abs(Error(world, driver.calibration, beforeIdle)), tolerance);
    EXPECT_LE(std::abs(static_cast<int64_t>(driver.Convert(afterIdle)) - static_cast<int64_t>(world.Truth(afterIdle))), tolerance);
    EXPECT_LE(std::abs(Error(world, driver.calibration, beforeIdle)), tolerance) << "again, with the new point";
    EXPECT_LE(std::abs(Error(world, driver.calibration, world.KeyAfter(hour / 2))), tolerance) << "in the idle hour";
    EXPECT_EQ(driver.calibration.SegmentAt(driver.calibration.Count() - 1), 0u);
    // The rate now spans the hour: the next due distance is the refresh period.
    EXPECT_EQ(driver.calibration.DueTicks(), MulDiv(100 * kMs, world.ticks, world.units));
}

TEST(StampCalibration, AJumpStartsASegmentAndKeysConvertFromTheNearerSide)
{
    struct Row {
        const char* name;
        int64_t step;   // units
        bool segment;   // seen as a jump
    };
    const Row rows[] = {
        {"set forward a minute", 60 * 1000 * static_cast<int64_t>(kMs), true},
        {"set back a minute", -60 * 1000 * static_cast<int64_t>(kMs), true},
        {"set back 1 ms", -static_cast<int64_t>(kMs), true},
        {"forward 1 ms", static_cast<int64_t>(kMs), true},
        {"drift of 20 us", 200, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        World world;
        Driver driver(world);
        driver.Point(world.key0);
        for (uint64_t ms = 1; ms <= 2000; ms += 10)
            driver.Convert(world.KeyAfter(ms));
        const CalibrationPoint last = driver.calibration.At(driver.calibration.Count() - 1);
        // The clock is set 40 ms past the newest point; the next point is taken at 100 ms past it.
        world.step = row.step;
        world.stepAt = last.key + MulDiv(40 * kMs, world.ticks, world.units);
        const uint64_t refresh = last.key + MulDiv(100 * kMs, world.ticks, world.units);
        const uint64_t nearOld = last.key + MulDiv(20 * kMs, world.ticks, world.units);
        const uint64_t nearNew = last.key + MulDiv(90 * kMs, world.ticks, world.units);
        const uint64_t oldKey = world.KeyAfter(1000);
        const uint64_t oldTime = driver.calibration.Convert(oldKey);
        const uint64_t nearOldTime = driver.calibration.Convert(nearOld);
        EXPECT_LE(std::abs(Error(world, driver.calibration, nearOld)), 2);
        bool jumped = false;
        ASSERT_TRUE(driver.calibration.Add({refresh, world.Truth(refresh)}, &jumped));
        EXPECT_EQ(jumped, row.segment);
        EXPECT_EQ(driver.calibration.SegmentAt(driver.calibration.Count() - 1), row.segment ? 1u : 0u);
        // After the point that saw it: the new time, at once and for the next points. A change
        // taken as drift skews the rate over the history's span (3 s): an eighth of it at most.
        const int64_t after = row.segment ? 3 : 3 + std::abs(row.step) / 8;
        for (uint64_t ms = 1; ms < 500; ms += 3) {
            const uint64_t key = refresh + MulDiv(ms * kMs, world.ticks, world.units);
            ASSERT_LE(std::abs(static_cast<int64_t>(driver.Convert(key)) - static_cast<int64_t>(world.Truth(key))), after)
                << ms << " ms after the point";
        }
        EXPECT_LE(std::abs(static_cast<int64_t>(driver.calibration.Convert(oldKey)) - static_cast<int64_t>(oldTime)), 1)
            << "a key long before keeps its time";
        if (row.segment) {
            // Nearer the point before the jump: the old time; nearer the one after: the new.
            EXPECT_EQ(driver.calibration.Convert(nearOld), nearOldTime);
            EXPECT_LE(std::abs(Error(world, driver.calibration, nearNew)), 3);
        } else {
            // Spread over the interval: off by at most the change.
            EXPECT_LE(std::abs(Error(world, driver.calibration, nearOld)), std::abs(row.step));
            EXPECT_LE(std::abs(Error(world, driver.calibration, nearNew)), std::abs(row.step));
        }
    }
}

TEST(StampCalibration, KeysInOrderConvertInOrderWithinOneCalibration)
{
    World world;
    Driver driver(world);
    driver.noise = kPrecise.pointError;
    driver.Point(world.key0);
    for (uint64_t ms = 1; ms <= 1500; ms += 3)
        driver.Convert(world.KeyAfter(ms));
    // A jump back of 5 ms, seen at the next point; then more points in the new segment.
    world.step = -5 * static_cast<int64_t>(kMs);
    world.stepAt = world.KeyAfter(1520);
    for (uint64_t ms = 1500; ms <= 2000; ms += 3)
        driver.Convert(world.KeyAfter(ms));
    const CStampCalibration& c = driver.calibration;
    const uint32_t jumpSegment = c.SegmentAt(c.Count() - 1);
    ASSERT_EQ(jumpSegment, 1u);
    // Every key from before the oldest point to past the newest, in small steps, with no point added.
    uint64_t previous = 0;
    uint32_t previousSegment = 0;
    size_t point = 0;
    const uint64_t stride = MulDiv(kMs, world.ticks, world.units) / 7 + 1;
    for (uint64_t key = c.At(0).key - 50 * stride; key < c.At(c.Count() - 1).key + 1000 * stride; key += stride) {
        while (point + 1 < c.Count() && c.At(point + 1).key <= key)
            ++point;
        const uint64_t t = c.Convert(key);
        // Between the two segments' points, the nearer decides: the time steps back there.
        const bool boundary = point + 1 < c.Count() && c.SegmentAt(point + 1) != c.SegmentAt(point);
        if (c.SegmentAt(point) == previousSegment && !boundary) {
            ASSERT_GE(t, previous) << "key " << key;
        }
        previous = t;
        previousSegment = c.SegmentAt(point);
    }
}

TEST(StampCalibration, CoarseClockStaysWithinATickWithoutFalseJumps)
{
    constexpr uint64_t kTick = 156250;
    const StampTuning coarse{kTick, 2 * kTick + 500, 100 * kMs};
    World world;
    Driver driver(world, coarse);
    // The coarse clock reads the last tick: up to a tick behind.
    struct Coarse {
        static uint64_t Read(uint64_t t) { return t - (t - kEpoch) % kTick; }
    };
    CStampCalibration& c = driver.calibration;
    c.Add({world.key0, Coarse::Read(world.Truth(world.key0))});
    int64_t worst = 0;
    for (uint64_t us = 10; us < 3000000; us += 37) {
        const uint64_t key = world.key0 + MulDiv(us * 10, world.ticks, world.units);
        if (c.NeedsPoint(key)) {
            const uint64_t at = key + 1000;
            c.Add({at, Coarse::Read(world.Truth(at))});
        }
        // Against the coarse clock read beside the key, as a caller would.
        worst = std::max(worst, std::abs(static_cast<int64_t>(c.Convert(key)) - static_cast<int64_t>(Coarse::Read(world.Truth(key)))));
    }
    EXPECT_LE(worst, static_cast<int64_t>(kTick + kTick / 4));
    EXPECT_EQ(c.SegmentAt(c.Count() - 1), 0u);
}

TEST(StampCalibration, RefusesPointsNotAfterTheNewestAndConvertsNothingWithoutOne)
{
    CStampCalibration c;
    c.Reset(kPrecise);
    EXPECT_EQ(c.Convert(123), 0u);
    EXPECT_TRUE(c.NeedsPoint(0));
    ASSERT_TRUE(c.Add({1000, kEpoch}));
    EXPECT_FALSE(c.Add({1000, kEpoch + 5}));
    EXPECT_FALSE(c.Add({999, kEpoch + 5}));
    EXPECT_EQ(c.Count(), 1u);
    EXPECT_EQ(c.Convert(1000), kEpoch);
    EXPECT_EQ(c.Convert(5000), kEpoch) << "one point and no rate: its own time";
    EXPECT_TRUE(c.NeedsPoint(1001)) << "the second point is due at once";
    EXPECT_FALSE(c.NeedsPoint(1000));
}

} // namespace
