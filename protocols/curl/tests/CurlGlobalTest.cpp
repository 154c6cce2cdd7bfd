// libcurl's global set-up runs once per process, whichever of the protocols built on libcurl starts first and
// on whichever thread: the test binary puts its own curl_global_init in front of libcurl's and counts.
#include "protocols/s3/S3Api.h"
#include "protocols/webdav/WebDav.h"
#include "protocols/youtube/HttpFileTransfer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <curl/curl.h>
#include <dlfcn.h>
#include <functional>
#include <thread>
#include <vector>

namespace {

std::atomic<int> calls{0};
std::atomic<int> inside{0};
std::atomic<int> mostInside{0};

} // namespace

extern "C" CURLcode curl_global_init(long flags) {
    ++calls;
    const int now = ++inside;
    int seen = mostInside.load();
    while (now > seen && !mostInside.compare_exchange_weak(seen, now)) {
    }
    // The call is held open for a moment: a second set-up that nothing holds back enters meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    using Init = CURLcode (*)(long);
    static const auto real = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "curl_global_init"));
    const CURLcode result = real != nullptr ? real(flags) : CURLE_FAILED_INIT;
    --inside;
    return result;
}

namespace {

TEST(CurlGlobal, TheProtocolsStartingOnSeveralThreadsSetLibcurlUpOnceBetweenThem) {
    const std::vector<std::function<void()>> starts = {
        [] { WebDav client("http://127.0.0.1:9/"); },
        [] { EXPECT_EQ(S3_initialize("Kestrow/test", S3_INIT_ALL, "s3.localhost:9"), S3StatusOK); },
        [] { HttpFileTransfer::InitCurl(); },
        [] { WebDav client("http://127.0.0.1:9/"); },
    };
    std::barrier together(static_cast<std::ptrdiff_t>(starts.size()));
    std::vector<std::thread> threads;
    for (const auto& start : starts) {
        threads.emplace_back([&] {
            together.arrive_and_wait();
            start();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    S3_deinitialize();
    EXPECT_EQ(mostInside.load(), 1);
    EXPECT_EQ(calls.load(), 1);
}

} // namespace
