// The event server's hot paths: update lines through the event input processor (one event
// build, one hash and on a match one deep compare each), and message frames through a pipe.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gwinputs/eventinputprocessor.h"
#include "gwinputs/messagefactory.h"
#include "gwmessages/messagekinds.h"
#include "sockipc/dispatcher.h"

namespace {

void UpdateLines(benchmark::State& state) {
    std::vector<std::string> lines;
    for (int i = 0; i < 100000; ++i) lines.push_back("PACKAGE_" + std::to_string(i % 100));
    for (auto _ : state) {
        Selector dispatcher;
        EventInputProcessor processor(dispatcher, 10);
        for (std::string& line : lines) processor.updateReceived(line.data());
        if (processor.numUpdates() != 100000 || processor.infos().entries() != 100) state.SkipWithError("merge");
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(UpdateLines)->Unit(benchmark::kMillisecond);

void FramesThroughAPipe(benchmark::State& state) {
    CvMessageLog log;
    log.setAttribute("Text", std::string(1000, 'x').c_str(), true);
    constexpr int frames = 10000;
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) state.SkipWithError("pipe");
        std::thread writer([&] {
            for (int i = 0; i < frames; ++i) CvMessageFactory::sendMessage(fds[1], log, DataContent::XML);
            close(fds[1]);
        });
        int read = 0;
        while (std::unique_ptr<CvMessage> m{CvMessageFactory::receiveMessage(fds[0])}) ++read;
        writer.join();
        close(fds[0]);
        if (read != frames) state.SkipWithError("frames lost");
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(FramesThroughAPipe)->Unit(benchmark::kMillisecond);

}  // namespace
