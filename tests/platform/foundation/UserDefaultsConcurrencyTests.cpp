/*
 * Lets four threads write 1 to 50 to their own keys of one file-backed UserDefaults while reading
 * others, then checks the callback count, the live values and a second instance opened on the
 * file. With a single writer per key, the last value is 50 however the threads interleave.
 */
#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>

using namespace orvo;
namespace fs = std::filesystem;

// Writers on several threads, readers and an observer that reads back inside
// its callback: no lost updates, no deadlock, and the file holds the last values.
TEST(UserDefaultsConcurrency, ParallelSettersReadersAndObservers) {
    // mkdtemp replaces the X characters in place, so it needs a writable buffer.
    std::string tmpl = (fs::temp_directory_path() / "orvo-defaults-mt-XXXXXX").string();
    const fs::path dir = ::mkdtemp(tmpl.data());
    const fs::path file = dir / "Defaults.plist";
    {
        UserDefaults defaults(file);
        defaults.registerDefaults({{"OrvoPlaybackVolume", 1.0}});
        std::atomic<int> heard{0};
        for (int t = 0; t < 4; ++t)
            defaults.addObserver("key" + std::to_string(t), [&](const std::string& key) {
                (void)defaults.integerForKey(key);
                heard.fetch_add(1);
            });
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 1; i <= 50; ++i) {
                    defaults.setInteger(i, "key" + std::to_string(t));
                    (void)defaults.doubleForKey("OrvoPlaybackVolume");
                    (void)defaults.dictionaryRepresentation();
                }
            });
        for (auto& th : threads) th.join();
        // Each set changes its key's value, giving 4 * 50 = 200 calls, all finished once the
        // threads are joined.
        EXPECT_EQ(heard.load(), 200);
        for (int t = 0; t < 4; ++t) EXPECT_EQ(defaults.integerForKey("key" + std::to_string(t)), 50);
    }
    UserDefaults reopened(file);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(reopened.integerForKey("key" + std::to_string(t)), 50);
    fs::remove_all(dir);
}
