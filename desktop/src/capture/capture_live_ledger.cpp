// Send queue, segment ledger, stop warnings and the microphone watchdog of
// capture_live.
#include <algorithm>

#include "capture/capture_live.h"

namespace tolm::capture_live {
namespace {

std::uint64_t sub_floor(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

// ---------------------------------------------------------------------------

void AudioChunks::append(std::vector<float>&& s) {
    if (s.empty()) return;
    samples_ += s.size();
    parts_.push_back(std::move(s));
}

void AudioChunks::cut_into(std::deque<Outgoing>& out, std::size_t max) const {
    std::vector<float> item;
    for (const auto& part : parts_) {
        for (std::size_t off = 0; off < part.size();) {
            if (item.empty()) item.reserve(std::min(max, samples_));
            const std::size_t n = std::min(max - item.size(), part.size() - off);
            item.insert(item.end(), part.begin() + static_cast<std::ptrdiff_t>(off),
                        part.begin() + static_cast<std::ptrdiff_t>(off + n));
            off += n;
            if (item.size() == max) out.push_back(AudioItem{std::exchange(item, {})});
        }
    }
    if (!item.empty()) out.push_back(AudioItem{std::move(item)});
}

std::vector<std::vector<float>> AudioChunks::release_parts() {
    samples_ = 0;
    return std::exchange(parts_, {});
}

std::vector<float> AudioChunks::flatten() const {
    std::vector<float> all;
    all.reserve(samples_);
    for (const auto& part : parts_) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// ---------------------------------------------------------------------------

const Outgoing* SendQueue::next_to_send(std::uint64_t budget) {
    for (;;) {
        auto& q = front_queue();
        if (q.empty()) return nullptr;
        const Outgoing& item = q.front();
        if (const auto* audio = std::get_if<AudioItem>(&item)) {
            return audio->samples.size() <= budget ? &item : nullptr;
        }
        if (uncommitted) return &item;
        q.pop_front();  // a commit or clear with nothing sent before it
    }
}

void SendQueue::enqueue(Outgoing item) {
    if (const auto* audio = std::get_if<AudioItem>(&item)) backlog_samples += audio->samples.size();
    live.push_back(std::move(item));
    while (backlog_samples > kBacklogLimit) {
        std::deque<Outgoing>* q = !replay.empty() ? &replay : !live.empty() ? &live : nullptr;
        if (!q) break;
        if (const auto* audio = std::get_if<AudioItem>(&q->front())) {
            const std::uint64_t n = audio->samples.size();
            backlog_samples = sub_floor(backlog_samples, n);
            lost_samples += n;
            lost_audio = true;
        }
        q->pop_front();
    }
}

// ---------------------------------------------------------------------------

void SegmentLedger::note_delta(const std::optional<std::string>& item_id, std::string_view delta) {
    const std::uint64_t n = capture::count_chars(delta);
    streamed_total += n;
    if (item_id) streamed[*item_id] += n;
}

void SegmentLedger::release_in_flight(const std::string& item_id) {
    auto it = in_flight.find(item_id);
    if (it == in_flight.end()) return;
    retained_samples = sub_floor(retained_samples, it->second.audio.size());
    recycle(it->second.audio);
    in_flight.erase(it);
    auto pos = std::find(in_flight_order.begin(), in_flight_order.end(), item_id);
    if (pos != in_flight_order.end()) in_flight_order.erase(pos);
}

void SegmentLedger::on_transcribed(const std::string& item_id) {
    pending.erase(item_id);
    release_in_flight(item_id);
}

void SegmentLedger::on_failed(const std::string& item_id) {
    on_transcribed(item_id);
    streamed.erase(item_id);
    ++failed;
}

void SegmentLedger::trim_retained() {
    if (retained_samples <= retained_cap) return;
    for (const auto& id : in_flight_order) {
        auto it = in_flight.find(id);
        if (it == in_flight.end() || it->second.audio.empty()) continue;
        retained_samples = sub_floor(retained_samples, it->second.audio.size());
        recycle(it->second.audio);
        trimmed = true;
        if (retained_samples <= retained_cap) return;
    }
    for (auto& chunk : retained) {
        if (chunk.empty()) continue;
        retained_samples = sub_floor(retained_samples, chunk.size());
        recycle(chunk);
        trimmed = true;
        if (retained_samples <= retained_cap) return;
    }
}

void SegmentLedger::acknowledge(const std::string& item_id) {
    if (awaiting.empty()) return;
    SegmentMeta m = awaiting.front();
    awaiting.pop_front();
    AudioChunks audio;
    if (!retained.empty()) {
        audio = std::move(retained.front());
        retained.pop_front();
    }
    if (!audio.empty()) {
        auto [it, fresh] = in_flight.try_emplace(item_id);
        if (fresh) {
            in_flight_order.push_back(item_id);
        } else {
            // The service named one item twice: the audio it held is replaced.
            retained_samples = sub_floor(retained_samples, it->second.audio.size());
            recycle(it->second.audio);
        }
        it->second = InFlight{m, std::move(audio)};
    } else {
        // Its audio was trimmed: nothing to hold for a replay.
    }
    auto [mit, new_meta] = meta.insert_or_assign(item_id, m);
    (void)mit;
    if (new_meta) meta_order.push_back(item_id);
    if (pending.size() < kLedgerLimit) pending.insert(item_id);
    while (meta_order.size() > kLedgerLimit) {
        meta.erase(meta_order.front());
        meta_order.pop_front();
    }
}

void SegmentLedger::drop_oldest_awaiting() {
    if (awaiting.empty()) return;
    awaiting.pop_front();
    if (!retained.empty()) {
        retained_samples = sub_floor(retained_samples, retained.front().size());
        recycle(retained.front());
        retained.pop_front();
    }
}

void SegmentLedger::recycle(AudioChunks& audio) {
    // Only frame-sized buffers are worth keeping; a replay's 2 s items are not.
    for (auto& part : audio.release_parts())
        if (spare.size() < kSpareBuffers && part.capacity() <= kSpareCapacity)
            spare.push_back(std::move(part));
}

std::vector<float> SegmentLedger::take_spare() {
    if (spare.empty()) return {};
    std::vector<float> v = std::move(spare.back());
    spare.pop_back();
    v.clear();
    return v;
}

std::optional<SegmentMeta> SegmentLedger::meta_of(const std::optional<std::string>& item_id) const {
    if (!item_id) return std::nullopt;
    auto it = meta.find(*item_id);
    if (it == meta.end()) return std::nullopt;
    return it->second;
}

// ---------------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> StopWarnings::owed() const {
    std::vector<std::pair<std::string, std::string>> out;
    auto add = [&](std::string_view kind) {
        out.emplace_back(std::string(kind), std::string(capture::warning_message(kind)));
    };
    const char* lost_kind = unavailable ? "transcription-unavailable" : "transcription-gap";
    if (tail_stranded) {
        if (outage_open || unavailable || !connected_at_stop)
            add(lost_kind);
        else
            add("transcription-tail");
    } else if (audio_lost && !gap_warned) {
        add(lost_kind);
    }
    if (failed > 0 && !failed_warned) add("transcription-failed");
    return out;
}

std::string MicStep::text() const {
    switch (kind) {
        case Kind::Keep:
            return "Keep";
        case Kind::Reopen:
            return std::string("Reopen { stalled: ") + (stalled ? "true" : "false") + " }";
        case Kind::GiveUp:
            return "GiveUp";
        case Kind::Retry:
            return "Retry";
    }
    return {};
}

MicStep MicRecovery::tick(Instant now, bool mic_open, std::uint64_t mic_samples, bool stream_error,
                          bool paused) {
    using Kind = MicStep::Kind;
    if (!mic_open) {
        if (now >= next_retry) {
            next_retry = now + std::chrono::seconds(5);
            return {Kind::Retry, false};
        }
        return {Kind::Keep, false};
    }
    if (!stream_error) {
        const bool moved = mic_samples != last_samples;
        if (moved || paused) {
            if (moved && restarted) {
                restarted = false;
                warned = false;
                reopens = 0;
            }
            last_samples = mic_samples;
            last_progress = now;
            return {Kind::Keep, false};
        }
        if (now - last_progress < std::chrono::seconds(4)) return {Kind::Keep, false};
    }
    last_progress = now;
    const bool stalled = !stream_error;
    if (reopens >= 3) return {Kind::GiveUp, stalled};
    ++reopens;
    ++reopens_total;
    return {Kind::Reopen, stalled};
}

}  // namespace tolm::capture_live
