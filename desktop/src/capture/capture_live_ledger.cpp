// Send queue, segment ledger, stop warnings and the microphone watchdog of
// capture_live.
#include <algorithm>
#include <cmath>

#include "capture/capture_live.h"

namespace tolm::capture_live {
namespace {

// Tracks speech audio from the send queue until it is transcribed, so that it can be sent again
// after an outage. SendQueue offers items through next_to_send, and retire_front then reports what
// went out, handing over a segment's audio together with its commit. SegmentLedger takes such
// audio in commit_sent, ties it to an item id in acknowledge and lets it go on a transcript or
// failure. take_unanswered gives back what is still held, in the form requeue_front accepts.
// StopWarnings turns end-of-session flags into messages, and MicRecovery decides when a silent or
// failing microphone is reopened.
std::uint64_t sub_floor(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

// ---------------------------------------------------------------------------

void AudioChunks::append(std::vector<float>&& s) {
    if (s.empty()) return;
    samples_ += s.size();
    parts_.push_back(std::move(s));
}

// Copies the samples into items of exactly max samples plus a shorter last one, ignoring part
// borders: parts of 3 and 4 samples with max 5 give items of 5 and 2. max must be above zero, or
// the inner loop would not advance.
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

// Hands the buffers themselves to the caller and zeroes the count, so a caller that needs size()
// for its own totals must read it first.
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
            // Audio goes whole or waits. Nothing behind it is offered meanwhile, which keeps a
            // commit from overtaking its audio.
            return audio->samples.size() <= budget ? &item : nullptr;
        }
        // A commit or clear carries no samples, so the budget does not apply to it.
        if (uncommitted_) return &item;
        q.pop_front();  // a commit or clear with nothing sent before it
    }
}

void SendQueue::enqueue(Outgoing item) {
    if (const auto* audio = std::get_if<AudioItem>(&item))
        backlog_samples_ += audio->samples.size();
    live_.push_back(std::move(item));
    // Over the limit, the oldest items go first, replayed ones before live ones. Commits and
    // clears met on the way are dropped too, and a commit left at the front without its audio is
    // later skipped by next_to_send if nothing uncommitted was sent.
    while (backlog_samples_ > kBacklogLimit) {
        std::deque<Outgoing>* q = !replay_.empty() ? &replay_ : !live_.empty() ? &live_ : nullptr;
        if (!q) break;
        if (const auto* audio = std::get_if<AudioItem>(&q->front())) {
            const std::uint64_t n = audio->samples.size();
            backlog_samples_ = sub_floor(backlog_samples_, n);
            lost_samples_ += n;
            lost_audio_ = true;
        }
        q->pop_front();
    }
}

// Moves the front item out and updates the state as if it had just been sent. An empty queue gives
// a default SentItem.
SentItem SendQueue::retire_front() {
    auto& q = front_queue();
    SentItem sent;
    if (q.empty()) return sent;
    Outgoing item = std::move(q.front());
    q.pop_front();
    if (auto* audio = std::get_if<AudioItem>(&item)) {
        sent.kind = SentItem::Kind::Audio;
        sent.samples = audio->samples.size();
        backlog_samples_ = sub_floor(backlog_samples_, sent.samples);
        // The sent samples are kept until a commit or clear, because requeue_front needs them if
        // an outage comes before either. Their size is read above, before the move empties the
        // buffer.
        uncommitted_audio_.append(std::move(audio->samples));
        uncommitted_ = true;
    } else if (auto* commit = std::get_if<CommitItem>(&item)) {
        sent.kind = SentItem::Kind::Commit;
        sent.audio = std::move(uncommitted_audio_);
        sent.meta = commit->meta;
        // The count comes from the audio really sent, so samples dropped from the backlog before
        // sending are not included.
        sent.meta.samples = sent.audio.size();
        uncommitted_ = false;
    } else {
        sent.kind = SentItem::Kind::Clear;
        uncommitted_ = false;
        uncommitted_audio_.clear();
    }
    return sent;
}

// Rebuilds the sending order: each held segment as audio followed by its commit, then the audio
// that had no commit yet. A segment whose audio is gone is left out, commit included, and marks
// audio as lost.
Requeued SendQueue::requeue_front(std::vector<HeldSegment> segments, bool audio_trimmed) {
    outage_ = true;
    AudioChunks uncommitted = std::move(uncommitted_audio_);
    std::deque<Outgoing> requeue;
    Requeued r;
    bool lost = false;
    for (const auto& s : segments) {
        if (s.audio.empty()) {
            lost = true;
            continue;
        }
        s.audio.cut_into(requeue, kMaxAudioItem);
        r.samples += s.audio.size();
        requeue.push_back(CommitItem{s.meta});
        r.commits += 1;
        r.committed_samples += s.meta.samples;
    }
    uncommitted.cut_into(requeue, kMaxAudioItem);
    r.samples += uncommitted.size();
    if (lost || audio_trimmed) lost_audio_ = true;
    // The requeued samples count as backlog again, but the limit is not applied here; the next
    // enqueue does that.
    backlog_samples_ += r.samples;
    // These items were sent before anything still waiting in replay_, so they go in front of it.
    replay_.insert(replay_.begin(), std::make_move_iterator(requeue.begin()),
                   std::make_move_iterator(requeue.end()));
    // The sent but uncommitted audio is back in the queue, so nothing counts as sent. Left true,
    // this flag would let a leading commit through with no audio before it.
    uncommitted_ = false;
    return r;
}

// Plays the queues through in order without sending. Audio followed by a commit, or left open at
// the end, gives true; audio followed by a clear gives false, and so does a commit with nothing
// sent before it.
bool SendQueue::has_unclosed_segment() const {
    bool sent_since_commit = uncommitted_;
    for (const auto* q : {&replay_, &live_}) {
        for (const auto& item : *q) {
            if (std::holds_alternative<AudioItem>(item)) {
                sent_since_commit = true;
                continue;
            }
            if (std::holds_alternative<CommitItem>(item) && sent_since_commit) return true;
            sent_since_commit = false;
        }
    }
    return sent_since_commit;
}

// ---------------------------------------------------------------------------

void SegmentLedger::commit_sent(SegmentMeta meta, AudioChunks audio, Instant now) {
    // At the limit the oldest commit is forgotten, audio included, to make room for this one.
    if (awaiting_.size() >= kLedgerLimit) drop_oldest_awaiting();
    awaiting_.push_back(meta);
    retained_samples_ += audio.size();
    // awaiting_ and retained_ run in parallel: the same index means the same segment. Each push or
    // pop on one needs its partner on the other.
    retained_.push_back(std::move(audio));
    trim_retained();
    // A timer that is already running belongs to an older commit and must not be restarted by a
    // newer one.
    if (!oldest_unanswered_) oldest_unanswered_ = now;
}

void SegmentLedger::commit_answered(Instant now) {
    // The timer follows the oldest commit still waiting: a commit that was
    // answered restarts it for the next one.
    if (awaiting_.empty())
        oldest_unanswered_.reset();
    else
        oldest_unanswered_ = now;
}

// Text without an item id still counts towards the total, but cannot be credited to a segment.
void SegmentLedger::note_delta(const std::optional<std::string>& item_id, std::string_view delta) {
    const std::uint64_t n = capture::count_chars(delta);
    streamed_total_ += n;
    if (item_id) streamed_[*item_id] += n;
}

void SegmentLedger::release_in_flight(const std::string& item_id) {
    auto it = in_flight_.find(item_id);
    if (it == in_flight_.end()) return;
    // The size is taken off before recycle, which empties the audio and would leave nothing to
    // subtract.
    retained_samples_ = sub_floor(retained_samples_, it->second.audio.size());
    recycle(it->second.audio);
    in_flight_.erase(it);
    auto pos = std::find(in_flight_order_.begin(), in_flight_order_.end(), item_id);
    if (pos != in_flight_order_.end()) in_flight_order_.erase(pos);
}

// The entry in meta_ stays, and transcribed relies on that when it looks up the segment's details
// right after this call.
void SegmentLedger::on_transcribed(const std::string& item_id) {
    pending_.erase(item_id);
    release_in_flight(item_id);
}

void SegmentLedger::on_failed(const std::string& item_id) {
    on_transcribed(item_id);
    streamed_.erase(item_id);
    ++failed_;
}

SegmentLedger::Answer SegmentLedger::transcribed(const std::optional<std::string>& item_id,
                                                 std::string_view text) {
    Answer a;
    if (item_id) {
        on_transcribed(*item_id);
        a.meta = meta_of(item_id);
        if (auto it = streamed_.find(*item_id); it != streamed_.end()) {
            a.streamed = it->second;
            streamed_.erase(it);
        }
    }
    auto& t = tally_;
    const auto& meta = a.meta;
    auto add_side = [&](capture::SideRecord& rec) {
        rec.segments += 1;
        rec.speech_ms += meta->speech_ms;
        // The logarithm of zero is minus infinity and would spoil the sum for good, so silent
        // segments are left out of both sum and count. The test is made on the float value because
        // a tiny double can round to zero.
        if (auto lvl = meta->level(); lvl && static_cast<float>(*lvl) > 0.0f) {
            rec.log_level_sum += std::log(static_cast<double>(static_cast<float>(*lvl)));
            rec.log_level_count += 1;
        }
    };
    const int side = meta && meta->side ? 1 : 0;
    // Empty results have their own tallies and do not count as lines. Streamed characters are
    // added when deltas had arrived for a segment whose final text is empty.
    if (text.empty()) {
        t.empty_transcripts += 1;
        if (meta) {
            if (meta->short_) t.short_empty_transcripts += 1;
            t.empty_audio_samples += meta->samples;
            if (a.streamed) {
                t.empty_streamed_segments += 1;
                t.empty_streamed_chars += *a.streamed;
            }
            add_side(t.empty[side]);
        }
        return a;
    }
    if (meta) add_side(t.heard[side]);
    t.lines += 1;
    t.chars += capture::count_chars(text);
    t.words += capture::count_words(text);
    return a;
}

// Frees whole segments until the total fits, acknowledged ones first, then those awaiting an
// answer. With a cap of 100 and in-flight audio of 60 and 50, the first is freed and 50 remain.
void SegmentLedger::trim_retained() {
    if (retained_samples_ <= retained_cap_) return;
    for (const auto& id : in_flight_order_) {
        auto it = in_flight_.find(id);
        if (it == in_flight_.end() || it->second.audio.empty()) continue;
        retained_samples_ = sub_floor(retained_samples_, it->second.audio.size());
        recycle(it->second.audio);
        trimmed_ = true;
        if (retained_samples_ <= retained_cap_) return;
    }
    for (auto& chunk : retained_) {
        if (chunk.empty()) continue;
        retained_samples_ = sub_floor(retained_samples_, chunk.size());
        // The entry is emptied but not removed, since removing it would shift retained_ against
        // awaiting_ and pair later audio with the wrong segment.
        recycle(chunk);
        trimmed_ = true;
        if (retained_samples_ <= retained_cap_) return;
    }
}

void SegmentLedger::limit_retained(std::uint64_t cap) {
    retained_cap_ = cap;
    trim_retained();
}

// Answers are matched by order: the item id is given to the oldest commit still waiting. With none
// waiting the call changes nothing.
void SegmentLedger::acknowledge(const std::string& item_id, Instant now) {
    if (awaiting_.empty()) return;
    SegmentMeta m = awaiting_.front();
    awaiting_.pop_front();
    AudioChunks audio;
    if (!retained_.empty()) {
        audio = std::move(retained_.front());
        retained_.pop_front();
    }
    // This must follow the pop, because commit_answered looks at whether awaiting_ is empty to
    // stop or restart the timer.
    commit_answered(now);
    if (!audio.empty()) {
        auto [it, fresh] = in_flight_.try_emplace(item_id);
        if (fresh) {
            in_flight_order_.push_back(item_id);
        } else {
            // The service named one item twice: the audio it held is replaced.
            retained_samples_ = sub_floor(retained_samples_, it->second.audio.size());
            recycle(it->second.audio);
        }
        // retained_samples_ stays as it is, since it covers retained_ and in_flight_ together and
        // the audio only moves from one to the other.
        it->second = HeldSegment{m, std::move(audio)};
    } else {
        // Its audio was trimmed: nothing to hold for a replay.
    }
    auto [mit, new_meta] = meta_.insert_or_assign(item_id, m);
    (void)mit;
    // A repeated id keeps its old place; a second entry in the order list would make the limit
    // below erase its details too early.
    if (new_meta) meta_order_.push_back(item_id);
    if (pending_.size() < kLedgerLimit) pending_.insert(item_id);
    while (meta_order_.size() > kLedgerLimit) {
        meta_.erase(meta_order_.front());
        meta_order_.pop_front();
    }
}

void SegmentLedger::drop_oldest_awaiting() {
    if (awaiting_.empty()) return;
    awaiting_.pop_front();
    if (!retained_.empty()) {
        retained_samples_ = sub_floor(retained_samples_, retained_.front().size());
        recycle(retained_.front());
        retained_.pop_front();
    }
}

// The tally rises even when no commit is waiting to be dropped.
void SegmentLedger::reject_oldest(Instant now) {
    tally_.rejected_commits += 1;
    if (awaiting_.empty()) return;
    drop_oldest_awaiting();
    commit_answered(now);
}

// Returns in-flight segments in the order they were acknowledged, then the waiting ones, and
// clears the per-item state except meta_. Segments with trimmed audio come back empty, which
// requeue_front reads as a loss.
std::vector<HeldSegment> SegmentLedger::take_unanswered() {
    std::vector<HeldSegment> again;
    for (const auto& id : in_flight_order_) {
        auto it = in_flight_.find(id);
        if (it != in_flight_.end()) again.push_back({it->second.meta, std::move(it->second.audio)});
    }
    for (std::size_t i = 0; i < awaiting_.size(); ++i) {
        AudioChunks audio;
        if (i < retained_.size()) audio = std::move(retained_[i]);
        again.push_back({awaiting_[i], std::move(audio)});
    }
    in_flight_order_.clear();
    in_flight_.clear();
    pending_.clear();
    streamed_.clear();
    awaiting_.clear();
    retained_.clear();
    retained_samples_ = 0;
    oldest_unanswered_.reset();
    return again;
}

void SegmentLedger::recycle(AudioChunks& audio) {
    // Only frame-sized buffers are worth keeping; a replay's 2 s items are not.
    for (auto& part : audio.release_parts())
        if (spare_.size() < kSpareBuffers && part.capacity() <= kSpareCapacity)
            spare_.push_back(std::move(part));
}

// The returned buffer is empty but keeps its capacity, which spares the caller an allocation.
std::vector<float> SegmentLedger::take_spare() {
    if (spare_.empty()) return {};
    std::vector<float> v = std::move(spare_.back());
    spare_.pop_back();
    v.clear();
    return v;
}

// Zero means either an unknown item or one whose audio was trimmed.
std::size_t SegmentLedger::held_samples(const std::string& item_id) const {
    auto it = in_flight_.find(item_id);
    return it == in_flight_.end() ? 0 : it->second.audio.size();
}

std::optional<std::uint64_t> SegmentLedger::streamed_of(const std::string& item_id) const {
    auto it = streamed_.find(item_id);
    if (it == streamed_.end()) return std::nullopt;
    return it->second;
}

std::optional<SegmentMeta> SegmentLedger::meta_of(const std::optional<std::string>& item_id) const {
    if (!item_id) return std::nullopt;
    auto it = meta_.find(*item_id);
    if (it == meta_.end()) return std::nullopt;
    return it->second;
}

// ---------------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> StopWarnings::owed() const {
    std::vector<std::pair<std::string, std::string>> out;
    auto add = [&](std::string_view kind) {
        out.emplace_back(std::string(kind), std::string(capture::warning_message(kind)));
    };
    const char* lost_kind = unavailable ? "transcription-unavailable" : "transcription-gap";
    // A stranded tail is reported even if a gap was already warned about, and it replaces the
    // separate gap message, so at most one of the two is given.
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
        // While the microphone is closed, a retry is asked for at most once every five seconds.
        if (now >= next_retry) {
            next_retry = now + std::chrono::seconds(5);
            return {Kind::Retry, false};
        }
        return {Kind::Keep, false};
    }
    if (!stream_error) {
        // Any difference counts as progress, including a counter that starts again from zero after
        // a reopen.
        const bool moved = mic_samples != last_samples;
        if (moved || paused) {
            // The reopen allowance comes back only when samples really flow after a restart; a
            // pause alone does not restore it.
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
    // Restarting the clock gives the next attempt its own four seconds. With no samples from 0 s
    // on and a tick each second, Reopen comes at 4, 8 and 12 s and GiveUp at 16 s. A stream error
    // skips that wait.
    last_progress = now;
    const bool stalled = !stream_error;
    if (reopens >= 3) return {Kind::GiveUp, stalled};
    ++reopens;
    ++reopens_total;
    return {Kind::Reopen, stalled};
}

}  // namespace tolm::capture_live
