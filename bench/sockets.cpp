// Frame round trips over a loopback TCP connection: the client writes one frame, an
// echo thread reads it whole and writes it back, the client reads it whole.
// Items are round trips (frames per second each way); bytes count both directions.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>

#include "sockipc/socket.h"

namespace {

void BM_FrameRoundTrip(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    SocketSettings::bindAddress("127.0.0.1");
    ServerSocket listener;
    listener.fd = listener.setup("0", 0);
    ClientSocket client;
    client.fd = client.setup(std::to_string(listener.port).c_str(), "127.0.0.1");
    ClientSocket served(listener.accept(nullptr));
    if (client.fd < 0 || served.fd < 0) {
        state.SkipWithError("no loopback connection");
        return;
    }
    std::thread echo([&served] {
        Messagehdr h;
        while (char* p = served.getmsg(&h)) {
            served.putmsg(&h, p, h.length);
            delete[] p;
        }
    });
    const std::string payload(static_cast<size_t>(size), 'x');
    const Messagehdr text(static_cast<char>(MT_TEXT));
    for (auto _ : state) {
        client.putmsg(&text, payload.data(), size);
        Messagehdr back;
        std::unique_ptr<char[]> answer(client.getmsg(&back));
        if (!answer || back.length != size) {
            state.SkipWithError("frame lost");
            break;
        }
    }
    client.close();
    echo.join();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size * 2);
}

BENCHMARK(BM_FrameRoundTrip)->Arg(1024)->Arg(1 << 20)->UseRealTime();

}  // namespace
