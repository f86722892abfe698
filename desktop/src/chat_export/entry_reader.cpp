/*
 * Unpacked bytes are pulled through three stages, each asking the one before it for more: the
 * budget count, a byte-by-byte filter, and a chunk buffer that feeds the JSON reader. The filter
 * is a state machine whose state lives in members, so a string, an escape or a UTF-8 sequence may
 * be split over two reads. Each repair is noted with its output position and reaches the shared
 * counter only when the consumer has got past it or the input ends.
 */
#include "chat_export/entry_reader.h"

#include <cctype>
#include <cstring>

namespace tolm::chat_export {

Budget::Budget(std::unique_ptr<ByteSource> source, std::optional<std::uint64_t> limit,
               std::uint64_t declared, std::shared_ptr<std::uint64_t> unpack_left,
               std::shared_ptr<bool> tripped, std::function<void(Progress)> progress)
    : source_(std::move(source)),
      limit_(limit),
      declared_(declared),
      unpack_left_(std::move(unpack_left)),
      tripped_(std::move(tripped)),
      progress_(std::move(progress)) {}

ReadResult Budget::read(char* buf, std::size_t n) {
    auto got = source_->read(buf, n);
    if (!got) return got;
    read_ += *got;
    // A read that crosses either allowance is refused whole, and no count is returned for its
    // bytes. Landing exactly on a limit passes. The second test also keeps the unsigned
    // subtraction below from wrapping.
    if ((limit_ && read_ > *limit_) || *got > *unpack_left_) {
        *tripped_ = true;
        return std::unexpected(std::string(kPastBudget));
    }
    *unpack_left_ -= *got;
    if (read_ >= next_mark_) {
        // Counts from where this read ended: one that ends 10 bytes past 4 MiB moves the mark to 8
        // MiB plus 10, so a read reports at most once.
        next_mark_ = read_ + kProgressStep;
        if (progress_) progress_(Progress{read_, declared_});
    }
    return got;
}

Clip::Clip(Budget budget, std::shared_ptr<std::uint64_t> repairs, std::size_t string_limit)
    : budget_(std::move(budget)), string_limit_(string_limit), repairs_(std::move(repairs)) {
    in_.resize(kChunk);
    out_.reserve(kChunk);
}

void Clip::drain() {
    for (;;) {
        // Goes round the filter, so no output or repairs arise, but the bytes still count against
        // the budget, which can end the loop early.
        auto got = budget_.read(in_.data(), in_.size());
        if (!got || *got == 0) return;
    }
}

void Clip::settle(std::uint64_t consumed) {
    // Marks stand in ascending order, so the walk stops at the first one not yet passed. The
    // comparison is strict: a repair noted at 10 counts from `consumed` 11 on.
    while (!marks_.empty() && marks_.front().first < consumed) {
        *repairs_ += marks_.front().second;
        marks_.pop_front();
    }
}

ReadResult Clip::read_from(char* buf, std::size_t n, bool settle_now) {
    // Loops because a chunk may filter down to nothing, as inside a string already cut, and
    // returning 0 would mean the end of input.
    for (;;) {
        if (*too_deep_) return std::unexpected(std::string(kTooDeep));
        if (out_taken_ < out_.size()) {
            std::size_t k = std::min(n, out_.size() - out_taken_);
            std::memcpy(buf, out_.data() + out_taken_, k);
            out_taken_ += k;
            if (settle_now) settle(handed_ + out_taken_);
            return k;
        }
        // What came before an overlong word is handed on first: the reader
        // keeps what it made of it, and stops where the word began.
        if (word_too_long_) return std::unexpected(std::string(kWordTooLong));
        // `handed_` is the absolute position of `out_[0]`, so it must grow before the buffer is
        // emptied, or later marks would be misplaced.
        handed_ += out_.size();
        out_.clear();
        out_taken_ = 0;
        auto got = budget_.read(in_.data(), in_.size());
        if (!got) return got;
        if (*got == 0) {
            // No further byte can pass a mark that stands at the very end of the output, so what
            // remains is counted here, for unsettled reads too.
            for (const auto& [at, count] : marks_) *repairs_ += count;
            marks_.clear();
            return 0;
        }
        filter(in_.data(), *got);
    }
}

void Clip::filter(const char* in, std::size_t n) {
    bool stop = false;
    for (std::size_t i = 0; i < n && !stop;) {
        // Plain text inside a string, the bulk of an export, is copied as a run.
        if (mode_ == Mode::StringBody && !held_high_) {
            std::size_t j = i;
            while (j < n) {
                unsigned char b = static_cast<unsigned char>(in[j]);
                if (b < 0x20 || b > 0x7F || b == '"' || b == '\\') break;
                ++j;
            }
            if (j > i) {
                if (!clipped_) {
                    // With a limit of 48,000 and 47,990 kept, a run of 30 gives its first 10 bytes
                    // and the string counts as cut.
                    std::size_t room = string_limit_ - kept_;
                    std::size_t take_n = std::min(room, j - i);
                    out_.append(in + i, take_n);
                    kept_ += take_n;
                    if (take_n < j - i) clipped_ = true;
                }
                i = j;
                continue;
            }
        }
        take(static_cast<unsigned char>(in[i]), stop);
        ++i;
    }
}

void Clip::repair() {
    const std::uint64_t at = out_end();
    // Repairs in the cut part of a string write nothing and so share one position; merging them
    // keeps `marks_` from growing with the damage.
    if (!marks_.empty() && marks_.back().first == at)
        ++marks_.back().second;
    else
        marks_.emplace_back(at, 1);
    if (clipped_) return;
    if (kept_ + 3 <= string_limit_) {
        out_ += "\xEF\xBF\xBD";
        kept_ += 3;
    } else {
        clipped_ = true;
    }
}

// Writes an escape or multi-byte character whole or not at all, so the cut never splits one. Once
// one fails to fit, `clipped_` also keeps shorter pieces from following the gap.
void Clip::write_unit(const std::string& unit) {
    if (clipped_) return;
    if (kept_ + unit.size() <= string_limit_) {
        out_ += unit;
        kept_ += unit.size();
    } else {
        clipped_ = true;
    }
}

// A held high surrogate that found no partner becomes one repair. This runs before anything else
// is written, so the replacement lands in its place.
void Clip::flush_high() {
    if (!held_high_) return;
    held_high_.reset();
    repair();
}

void Clip::escape_done() {
    if (pending_.size() == 6) {
        unsigned unit = std::stoul(pending_.substr(2), nullptr, 16);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            flush_high();
            held_high_ = pending_;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (held_high_) {
                std::string pair = *held_high_ + pending_;
                held_high_.reset();
                write_unit(pair);
            } else {
                repair();
            }
        } else {
            flush_high();
            write_unit(pending_);
        }
    } else {
        flush_high();
        write_unit(pending_);
    }
    pending_.clear();
}

void Clip::take(unsigned char b, bool& stop) {
    switch (mode_) {
        case Mode::Structure: {
            out_ += static_cast<char>(b);
            if (b == '"') {
                mode_ = Mode::StringBody;
                word_ = 0;
            } else if (b == '[' || b == '{') {
                word_ = 0;
                if (++depth_ > kMaxNesting) {
                    *too_deep_ = true;
                    stop = true;
                }
            } else if (b == ']' || b == '}') {
                word_ = 0;
                if (depth_ > 0) --depth_;
            } else if (b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == ',' || b == ':') {
                word_ = 0;
            } else if (++word_ > kMaxWord) {
                // A number or literal this long is no JSON a chat export holds, and
                // the JSON reader would hold it whole: none of it is handed on.
                word_too_long_ = true;
                stop = true;
                out_.resize(out_.size() - std::min(out_.size(), word_));
            }
            return;
        }
        case Mode::StringBody: {
            if (b == '"') {
                flush_high();
                // Written even when the string was cut, and outside the limit, so that the string
                // still closes.
                out_ += '"';
                mode_ = Mode::Structure;
                kept_ = 0;
                clipped_ = false;
            } else if (b == '\\') {
                // `held_high_` is left alone here, as the escape now starting may be its low half.
                pending_.assign(1, '\\');
                mode_ = Mode::Backslash;
            } else if (b >= 0x20 && b <= 0x7F) {
                flush_high();
                if (clipped_) return;
                if (kept_ + 1 <= string_limit_) {
                    out_ += static_cast<char>(b);
                    ++kept_;
                } else {
                    clipped_ = true;
                }
            } else if ((b >= 0xC2 && b <= 0xDF) || (b >= 0xE0 && b <= 0xEF) ||
                       (b >= 0xF0 && b <= 0xF4)) {
                flush_high();
                pending_.assign(1, static_cast<char>(b));
                mode_ = Mode::Utf8Tail;
                due_ = b <= 0xDF ? 1 : b <= 0xEF ? 2 : 3;
                // Some lead bytes narrow the first tail byte: after E0 and F0 to exclude overlong
                // forms, after ED surrogates, after F4 values above U+10FFFF.
                lo_ = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
                hi_ = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
            } else {
                flush_high();
                repair();
            }
            return;
        }
        case Mode::Backslash: {
            // `strchr` also matches the terminating zero, hence the separate test for a zero byte.
            if (std::strchr("\"/\\bfnrt", b) != nullptr && b != 0) {
                pending_ += static_cast<char>(b);
                mode_ = Mode::StringBody;
                escape_done();
            } else if (b == 'u') {
                pending_ += 'u';
                mode_ = Mode::UnicodeDigits;
            } else {
                flush_high();
                repair();
                pending_.clear();
                mode_ = Mode::StringBody;
                // The byte is no part of the escape and is taken again as string text, so `\x`
                // gives a replacement and then `x`.
                take(b, stop);
            }
            return;
        }
        case Mode::UnicodeDigits: {
            if (std::isxdigit(b)) {
                pending_ += static_cast<char>(b);
                if (pending_.size() == 6) {
                    mode_ = Mode::StringBody;
                    escape_done();
                }
            } else {
                flush_high();
                repair();
                pending_.clear();
                mode_ = Mode::StringBody;
                take(b, stop);
            }
            return;
        }
        case Mode::Utf8Tail: {
            if (b >= lo_ && b <= hi_) {
                pending_ += static_cast<char>(b);
                lo_ = 0x80;
                hi_ = 0xBF;
                if (--due_ == 0) {
                    write_unit(pending_);
                    pending_.clear();
                    mode_ = Mode::StringBody;
                }
            } else {
                repair();
                pending_.clear();
                mode_ = Mode::StringBody;
                // Taking the byte again matters most for a quote: E2 followed by `"` gives one
                // replacement and still closes the string.
                take(b, stop);
            }
            return;
        }
    }
}

std::optional<char> ClipInput::refill() {
    if (done_) return std::nullopt;
    // Must come before the resize, while `buf_` still has the old chunk's size.
    buf_at_ += buf_.size();
    buf_.resize(kChunk);
    auto got = clip_.read_unsettled(buf_.data(), buf_.size());
    if (!got || *got == 0) {
        if (!got) error = got.error();
        done_ = true;
        buf_.clear();
        return std::nullopt;
    }
    buf_.resize(*got);
    pos_ = 0;
    return buf_[pos_++];
}

}  // namespace tolm::chat_export
