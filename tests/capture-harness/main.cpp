// capture_harness MIC.wav CALL.wav — prints what the pipeline would send.
#include <cstdio>

#include "harness.h"

// Exits with 2 on wrong usage, 1 when an input cannot be read and 0 once the timeline is printed.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MIC.wav CALL.wav\n", argv[0]);
        return 2;
    }
    auto mic = tolm::harness::read_wav(argv[1]);
    auto call = tolm::harness::read_wav(argv[2]);
    if (!mic || !call) {
        // When both files fail, only the microphone's is named.
        std::fprintf(stderr, "cannot read %s\n", !mic ? argv[1] : argv[2]);
        return 1;
    }
    auto tl = tolm::harness::run(*mic, *call);
    std::printf("mic %u Hz %.2f s, call %u Hz %.2f s, %zu ticks\n", mic->rate,
                double(mic->mono.size()) / mic->rate, call->rate,
                double(call->mono.size()) / call->rate, tl.ticks);
    // Runs of audio items are shown as one line between the commits and clears.
    std::size_t audio_items = 0, audio_samples = 0, run_items = 0, run_samples = 0;
    double run_from = 0;
    // Prints the pending audio run and resets it; without one it prints nothing, so it may be
    // called before every commit and clear. Samples are turned into seconds at 24000 per second:
    // 48000 print as 2.00 s.
    auto end_run = [&] {
        if (run_items)
            std::printf("%8.2f  audio   %zu item(s), %.2f s (from %.2f s)\n", run_from, run_items,
                        run_samples / 24000.0, run_from);
        run_items = run_samples = 0;
    };
    for (const auto& s : tl.sent) {
        if (s.kind == tolm::harness::Sent::Audio) {
            // The first item fixes the time shown for the whole run.
            if (!run_items) run_from = s.sent_at;
            ++run_items, ++audio_items;
            run_samples += s.samples, audio_samples += s.samples;
            continue;
        }
        end_run();
        if (s.kind == tolm::harness::Sent::Commit) {
            // A commit's `samples` is the size of the queue's uncommitted audio at that moment, so
            // it stays out of the total, which sums audio items alone.
            std::printf(
                "%8.2f  commit  side=%-4s at=%.2f s  audio=%.2f s  speech=%u ms  short=%d\n",
                s.sent_at, s.meta.side ? "them" : "me", s.meta.at, s.samples / 24000.0,
                s.meta.speech_ms, s.meta.short_ ? 1 : 0);
        } else {
            std::printf("%8.2f  clear\n", s.sent_at);
        }
    }
    // Audio sent after the last commit or clear is still pending here.
    end_run();
    std::printf("%zu audio items, %.2f s of audio sent\n", audio_items, audio_samples / 24000.0);
    return 0;
}
