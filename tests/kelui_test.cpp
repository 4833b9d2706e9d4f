// SPDX-License-Identifier: MIT
// The stand-in's libkelui.so called directly, as a real library's caller
// may call it: what each call returns and changes, including what the
// tools never ask of it (a refused booking, an identifier that was never
// given out, the most bookings a process may hold).
#include "kelui.h"
#include "tool_harness.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <string>

namespace
{

std::atomic<int> calls(0);
std::atomic<long> last_tag(0);

// NOLINTNEXTLINE(readability-non-const-parameter): the library's callback type
void count_call(int *id, long *tag)
{
    (void)id;
    last_tag = *tag;
    calls++;
}

// Waits up to two seconds for the callback count to reach n.
bool called_back(int n)
{
    for (int i = 0; i < 200 && calls.load() < n; i++) {
        struct timespec t = {0, 10000000L};
        nanosleep(&t, nullptr);
    }
    return calls.load() >= n;
}

TEST(KelUi, EachCallReturnsWhatItDid)
{
    SimulatedSystem sim;
    setenv("KELSIM_DIR", sim.dir().c_str(), 1);
    sim.domain({"DOM", "o", "1"});
    sim.set({"SET", "a", "b"});

    EXPECT_EQ(kelui_change_option("DOM", "o", "2"), 0);
    EXPECT_EQ(kelui_change_option("NONE", "o", "2"), -1);
    EXPECT_EQ(sim.show(), "domains:\n  \"DOM\"  \"o\"=\"2\"\nobject sets:\n  \"SET\": \"a\" \"b\"\n"
                          "name server debug: off\n");

    // A refused booking calls nothing back.
    EXPECT_EQ(kelui_book_objectsetchange("SET", nullptr, 1), -1);
    EXPECT_EQ(kelui_book_objectsetchange("NONE", count_call, 2), -1);
    int before = calls.load();
    ASSERT_EQ(kelui_book_objectsetchange("SET", count_call, 77), 0);
    ASSERT_TRUE(called_back(before + 1));
    EXPECT_EQ(last_tag.load(), 77);

    // The booking's identifier is 1, the first one given out.
    char name[32];
    for (int never : {0, -1, 2, 1000}) {
        EXPECT_EQ(kelui_get_first_object_in_set(never, name), 0) << never;
        EXPECT_EQ(kelui_get_next_object_in_set(never, name), 0) << never;
    }
    ASSERT_EQ(kelui_get_first_object_in_set(1, name), 1);
    EXPECT_STREQ(name, "a");
    ASSERT_EQ(kelui_get_next_object_in_set(1, name), 1);
    EXPECT_STREQ(name, "b");
    EXPECT_EQ(kelui_get_next_object_in_set(1, name), 0);
    ASSERT_EQ(kelui_get_first_object_in_set(1, name), 1) << "the first call starts over";
    EXPECT_STREQ(name, "a");

    EXPECT_EQ(kelui_kill("DOM"), 0);
    EXPECT_EQ(kelui_kill("DOM"), -1);
    EXPECT_EQ(sim.show().find("DOM"), std::string::npos);

    // A process holds at most 64 bookings: the one past them is refused.
    int booked = 1;
    while (booked < 64) {
        ASSERT_EQ(kelui_book_objectsetchange("SET", count_call, booked), 0) << booked;
        booked++;
    }
    EXPECT_EQ(kelui_book_objectsetchange("SET", count_call, 65), -1);
    EXPECT_TRUE(called_back(before + 64));
    unsetenv("KELSIM_DIR");
}

} // namespace
