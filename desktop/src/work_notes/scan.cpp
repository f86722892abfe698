/*
 * Reduces a transcript file to a session summary, and turns seeds, chat cards and PrInfo records
 * into a title and text of limited length. read_session parses the lines at the head and tail of a
 * file through Builder, in file order, and has skim_middle count the member's prompts in the
 * stretch between. The three stretches meet at line starts, so no line is taken twice. Session
 * keys join a hash of the path to the file size, so a file that grows changes its key but not the
 * part session_file_key returns.
 */
#include "work_notes/scan.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "base/hex.h"
#include "base/text.h"
#include "chat_export/entry_reader.h"
#include "chat_export/json_reader.h"
#include "story/member_prompts.h"
#include "work_notes/narrative.h"
#include "work_notes/pattern.h"
#include "work_notes/row_skim.h"
#include "work_notes/signals.h"

namespace tolm::work_notes::scan {

namespace {

using nlohmann::json;

// Transcript rows are shallow; a row nested deeper than this is not one.
constexpr int kMaxRowDepth = 512;

// Three bytes but one character, which is how budget_cut counts it.
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// Length of the UTF-8 sequence at `i` and its code point; an invalid byte
// counts as one character on its own.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length: 110 opens two bytes, 1110 three, 11110 four. A
    // continuation byte in this place gives 0 and is treated as invalid.
    std::size_t len = b < 0x80         ? 1
                      : (b >> 5) == 6  ? 2
                      : (b >> 4) == 14 ? 3
                      : (b >> 3) == 30 ? 4
                                       : 0;
    // A sequence that would run past the end also counts as one invalid byte, so the loop below
    // stays inside the text.
    if (len == 0 || i + len > s.size()) {
        cp = 0xFFFD;
        return 1;
    }
    if (len == 1) {
        cp = b;
        return 1;
    }
    // Keeps the payload bits of the lead byte. For C2 A0 that is C2 & 1F = 2, and the loop makes
    // it 2 * 64 + 32 = 160, the no-break space.
    cp = b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        // Uses up the lead byte alone, so the byte that broke the sequence is looked at in its own
        // right next.
        if ((c & 0xC0) != 0x80) {
            cp = 0xFFFD;
            return 1;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    return len;
}

// Calls `fn` with each run of characters between white space, in order. The words are views into
// `text`, so `fn` must copy what has to outlive it.
template <typename Fn>
void for_each_word(std::string_view text, Fn&& fn) {
    std::size_t i = 0, start = std::string_view::npos;
    while (i < text.size()) {
        // ASCII, most of any text, needs no decoding.
        const unsigned char b = static_cast<unsigned char>(text[i]);
        std::size_t n = 1;
        bool white = b == ' ' || (b >= '\t' && b <= '\r');
        if (b >= 0x80) {
            char32_t cp;
            n = decode_at(text, i, cp);
            white = story_text::is_white_space(cp);
        }
        if (white) {
            if (start != std::string_view::npos) fn(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += n;
    }
    // A word that runs to the end of the text has no white space after it to report it in the
    // loop.
    if (start != std::string_view::npos) fn(text.substr(start));
}

// Joins the words with single spaces, so line breaks and outer white space go: " a \n b " gives "a
// b".
std::string collapse(std::string_view text) {
    std::string out;
    for_each_word(text, [&](std::string_view w) {
        if (!out.empty()) out += ' ';
        out.append(w);
    });
    return out;
}

// Counts characters, not bytes, and makes room for the ellipsis: "abcdefg" cut to 5 is "abcd" and
// the ellipsis. The test for 0 keeps n - 1 from wrapping round; there a non-empty text becomes the
// ellipsis alone.
std::string budget_cut(std::string_view text, std::size_t n) {
    if (story_text::char_count(text) <= n) return std::string(text);
    if (n == 0) return std::string(kEllipsis);
    return story_text::clip_chars(text, n - 1) + std::string(kEllipsis);
}

std::string sha256_hex16(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
    // Two hex digits stand for a byte, so 16 digits are the first 8 bytes of the digest.
    return hex_encode(std::string_view(reinterpret_cast<const char*>(digest), len)).substr(0, 16);
}

// Null means that `v` is no object or lacks the key. A key holding JSON null still gives a
// pointer, so callers that fall back on null do not do so for it. The pointer is into `v`.
const json* member(const json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

// Unlike `member`, gives null for a value of another type too, so the search for a role moves on
// to the next place.
const std::string* text_member(const json& v, const char* key) {
    const json* m = member(v, key);
    return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

// Gathers rows into the summary. Fields for the first of something keep their value and those for
// the last are overwritten, so rows must come in file order.
struct Builder {
    SessionSummary s;
    std::optional<std::string> first_message;

    void absorb(const json& row) {
        if (signals::automated_session(row)) {
            // Marks the whole session; this row adds nothing else, while later rows are still
            // absorbed.
            s.automated = true;
            return;
        }
        // Tested before the folder and branch are read, so a row that is not the member's leaves
        // no trace in either.
        if (member_prompts::not_the_member(row)) return;
        // The first string found stays for the session. The row's own "cwd" goes before the
        // payload's.
        if (!s.cwd) {
            const json* cwd = member(row, "cwd");
            if (!cwd) {
                if (const json* payload = member(row, "payload")) cwd = member(*payload, "cwd");
            }
            if (cwd && cwd->is_string()) s.cwd = cwd->get<std::string>();
        }
        const json* branch = member(row, "gitBranch");
        if (!branch) {
            if (const json* payload = member(row, "payload"))
                if (const json* git = member(*payload, "git")) branch = member(*git, "branch");
        }
        if (branch && branch->is_string()) {
            std::string b(story_text::trim(branch->get_ref<const std::string&>()));
            // Keeps each branch once, in the order of first appearance.
            if (!b.empty() &&
                std::find(s.branches.begin(), s.branches.end(), b) == s.branches.end())
                s.branches.push_back(std::move(b));
        }
        const json* message = member(row, "message");
        if (!message) message = member(row, "payload");
        // Flat rows carry role and content at the top level, so the row itself serves as the
        // message.
        if (!message) message = &row;
        const std::string* role = text_member(*message, "role");
        if (!role) role = text_member(row, "role");
        if (!role) role = text_member(row, "type");
        const json* content = member(*message, "content");
        if (!content) content = member(row, "content");
        const json* ts = member(row, "timestamp");
        if (!ts) ts = member(row, "ts");
        // A row without a role has given its folder and branch by now but must not move the
        // timestamps.
        if (!role) return;

        if (*role == "user" || *role == "human") {
            if (!content) return;
            auto m = member_prompts::member_text(*content);
            if (!m) return;
            // Counted before screenshots are removed, so a message of nothing but an image is a
            // prompt though it cannot become first_message.
            ++s.prompts;
            std::string t = without_screenshots(*m);
            if (!first_message && !t.empty()) first_message = t;
            if (is_ask(t)) {
                if (!s.first_ask) s.first_ask = t;
                std::optional<std::string> on;
                if (!s.branches.empty()) on = s.branches.back();
                // Earlier asks noted under the same branch; those without a branch form a group of
                // their own. Once the group holds kAsksPerBranch, further asks are dropped and the
                // earliest stay.
                auto same = std::count_if(s.asks.begin(), s.asks.end(),
                                          [&](const auto& a) { return a.first == on; });
                if (static_cast<std::size_t>(same) < kAsksPerBranch)
                    s.asks.emplace_back(std::move(on), clip(t, kAskClip));
            }
        } else if (*role == "assistant" || *role == "ai" || *role == "model") {
            if (content) {
                if (auto text = signals::extract_text(*content)) {
                    auto trimmed = story_text::trim(*text);
                    // Overwritten by each reply with text, so the last one remains; a blank reply
                    // does not erase it.
                    if (!trimmed.empty()) s.last_reply = std::string(trimmed);
                }
            }
        } else {
            return;
        }
        // Reached by the member's prompts and by assistant rows. The values are not compared, so
        // first and last mean file order.
        if (ts && ts->is_string()) {
            if (!s.first_ts) s.first_ts = ts->get<std::string>();
            s.last_ts = ts->get<std::string>();
        }
    }

    // A line that does not parse, or nests deeper than kMaxRowDepth, is passed over without ending
    // the session.
    void absorb_line(std::string_view line) {
        if (auto row = story_text::parse_json(line, kMaxRowDepth)) absorb(*row);
    }
};

// Repeats pread until `len` bytes are there, as one call may return fewer. The descriptor's own
// position is not moved.
bool read_full_at(int fd, char* buf, std::size_t len, std::uint64_t at) {
    std::size_t got = 0;
    while (got < len) {
        ssize_t n = ::pread(fd, buf + got, len - got, static_cast<off_t>(at + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // a file that shrank reads short
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// The cheap test a middle line's first bytes must pass before it is parsed.
bool may_be_member_row(std::string_view prefix) {
    // Looks at raw bytes, so the word may just as well stand inside a message; a line that passes
    // is still parsed before it counts.
    bool person = prefix.find("\"user\"") != std::string_view::npos ||
                  prefix.find("\"human\"") != std::string_view::npos;
    return person && prefix.find("\"tool_result\"") == std::string_view::npos &&
           prefix.find("\"api-request-blob\"") == std::string_view::npos;
}

// The middle of a session file read a chunk at a time, one line after
// another; nothing of a line is kept beyond the chunk it lies in.
class MiddleLines {
  public:
    // Borrows the descriptor, which must stay open as long as this object lives. Reading stops
    // after `readable` bytes, wherever in a line that falls.
    MiddleLines(int fd, std::uint64_t from, std::uint64_t readable)
        : fd_(fd), at_(from), left_(readable), buffer_(kMiddleBuffer) {}

    // Up to `n` bytes of the current line, short of its newline; 0 once the
    // line (or the readable range) ends.
    std::size_t read_line(char* out, std::size_t n) {
        // Once the newline is met this keeps returning 0 until next_line is called, so a caller
        // can't slip into the following line.
        if (at_newline_ || !fill()) return 0;
        std::string_view here(buffer_.data() + begin_, end_ - begin_);
        // Without a newline in the chunk `find` gives the largest value, and the minimum falls to
        // `n` or the bytes at hand. A line crossing chunks therefore arrives in several reads.
        std::size_t take = std::min(here.find('\n'), std::min(n, here.size()));
        if (take == 0) {
            at_newline_ = true;  // here[0] is the newline
            return 0;
        }
        std::copy_n(here.data(), take, out);
        begin_ += take;
        return take;
    }

    // Moves past the rest of the current line and its newline. False when
    // the range ended (or a read failed) before a newline.
    bool next_line() {
        at_newline_ = false;
        while (fill()) {
            std::string_view here(buffer_.data() + begin_, end_ - begin_);
            std::size_t nl = here.find('\n');
            if (nl != std::string_view::npos) {
                begin_ += nl + 1;
                return true;
            }
            // No newline in this chunk: mark it used up so that fill fetches the next.
            begin_ = end_;
        }
        return false;
    }

    // Whether another byte, and so another line, is left; may read the next chunk to find out.
    bool more() { return fill(); }
    bool failed() const { return failed_; }

  private:
    bool fill() {
        // Refills only when the chunk is used up, since a read overwrites the whole buffer.
        if (begin_ < end_) return true;
        while (left_ > 0) {
            std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), left_));
            ssize_t n = ::pread(fd_, buffer_.data(), want, static_cast<off_t>(at_));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                left_ = 0;  // read error or a file that shrank: keep what was counted
                failed_ = true;
                return false;
            }
            at_ += static_cast<std::uint64_t>(n);
            left_ -= static_cast<std::uint64_t>(n);
            begin_ = 0;
            end_ = static_cast<std::size_t>(n);
            return true;
        }
        return false;
    }

    int fd_;
    // File offset of the next read, and the bytes of the range not read yet.
    std::uint64_t at_, left_;
    std::vector<char> buffer_;
    // The unread bytes of the buffer are those from begin_ up to, not including, end_.
    std::size_t begin_ = 0, end_ = 0;
    bool at_newline_ = false;
    bool failed_ = false;
};

// The rest of a long line for the streaming JSON reader: the bytes already
// taken for the cheap test, then the file's, up to the longest line allowed.
class LongLineSource final : public chat_export::ByteSource {
  public:
    LongLineSource(MiddleLines& lines, std::string head) : lines_(lines), head_(std::move(head)) {}
    chat_export::ReadResult read(char* buf, std::size_t n) override {
        std::size_t got = 0;
        // The head was already taken from `lines` and cannot be read there again, so it is handed
        // out first. A call never mixes the two, so it may return less than asked.
        if (sent_ < head_.size()) {
            got = std::min(n, head_.size() - sent_);
            std::copy_n(head_.data() + sent_, got, buf);
            sent_ += got;
        } else {
            // Gives 0 at the newline, which the JSON reader takes as the end of its input.
            got = lines_.read_line(buf, n);
        }
        total_ += got;
        // The total includes the head, so the limit holds for the line as a whole.
        if (total_ > kLongestMiddleLine) return std::unexpected(std::string("line too long"));
        return got;
    }

  private:
    MiddleLines& lines_;
    std::string head_;
    std::size_t sent_ = 0;
    std::size_t total_ = 0;
};

// What deciding on a member row needs of it: the row's flags, role and
// type, its message's role and content, and of a list of content parts only
// the first that counts.
const row_skim::Keeps& member_row_keeps() {
    // Static, because the reference is handed out. The closing 0 sets no limit here: Skim charges
    // text_bytes only for TextsAndFirstTool.
    static const row_skim::Keeps keeps{
        {"type", "role", "isSidechain", "isMeta", "isCompactSummary", "isVisibleInTranscriptOnly"},
        {"role"},
        false,
        row_skim::Keeps::Parts::FirstMemberText,
        0,
    };
    return keeps;
}

// Counts the member's messages between `from` and `to`, holding no more of a
// line than a chunk and the first kMiddlePrefix bytes.
std::uint32_t skim_middle(int fd, std::uint64_t from, std::uint64_t to) {
    // `to` must not lie before `from`, or this unsigned difference wraps; read_session checks that
    // before the call.
    std::uint64_t length = to - from;
    std::uint64_t readable = std::min(length, kMiddleBytes);
    bool cut_short = readable < length;
    MiddleLines lines(fd, from, readable);
    std::uint32_t count = 0;
    std::string head;
    while (lines.more()) {
        head.resize(kMiddlePrefix);
        std::size_t got = 0;
        // One read_line stops at the end of a chunk, so it is repeated until the prefix is full or
        // the line ends.
        while (got < kMiddlePrefix) {
            std::size_t n = lines.read_line(head.data() + got, kMiddlePrefix - got);
            if (n == 0) break;
            got += n;
        }
        head.resize(got);
        bool counted = false;
        if (got >= kShortestMiddleLine && may_be_member_row(head)) {
            std::optional<json> row;
            // A prefix that did not fill up holds all that can be read of the line, so it is
            // parsed directly. A line of exactly kMiddlePrefix bytes takes the streaming way,
            // where nothing follows the head.
            if (got < kMiddlePrefix) {
                if (auto parsed =
                        story_text::parse_json(story_text::lossy_utf8(head), kMaxRowDepth))
                    row = std::move(parsed);
            } else {
                auto budget_left = std::make_shared<std::uint64_t>(kLongestMiddleLine + 1);
                chat_export::Budget budget(std::make_unique<LongLineSource>(lines, head),
                                           std::nullopt, 0, budget_left,
                                           std::make_shared<bool>(false));
                // A line the reader had to mend is not JSON, as a short line
                // that fails to parse is not: no prompt.
                auto repairs = std::make_shared<std::uint64_t>(0);
                chat_export::Clip clip(std::move(budget), repairs);
                chat_export::ClipInput input(clip);
                chat_export::JsonPull pull(input);
                row = row_skim::skim(pull, member_row_keeps());
                input.settle();
                if (input.error || *repairs > 0) row.reset();
            }
            counted = row && member_prompts::member_prompt_row(*row).has_value();
        }
        // A line the readable range cut off is not known whole.
        bool whole = lines.next_line() || (!cut_short && !lines.failed());
        // The line before the tail may lack a newline without being cut, and then counts only if
        // the range was read to its end. next_line has run for uncounted lines too, since it is
        // what moves the loop on.
        if (counted && whole) ++count;
    }
    return count;
}

// Closes the descriptor on every way out of read_session.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::optional<SessionSummary> read_session(const std::filesystem::path& path,
                                           std::string_view tool) {
    // Non-blocking so a FIFO planted among the transcripts cannot stall us;
    // only regular files are read.
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) return std::nullopt;
    struct stat st {};
    // Asks the open descriptor, not the path, so the answer is about the very file that is read.
    // An empty file gives no summary.
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;
    // Fixed from here on: bytes appended later are not read, so the size in the key matches what
    // was summarised.
    auto size = static_cast<std::uint64_t>(st.st_size);

    Builder b;
    b.s.tool = std::string(tool);
    b.s.key = session_key(path, size);

    std::uint64_t head_len = std::min(size, kHeadBytes);
    std::string head(head_len, '\0');
    if (!read_full_at(f.fd, head.data(), head_len, 0)) return std::nullopt;
    bool whole = size <= kHeadBytes;
    // Unless the head is the whole file, an unfinished last line is left out here and picked up by
    // the middle.
    auto head_lines = complete_lines(head, false, whole);

    std::vector<std::string> tail_lines;
    if (!whole) {
        // Not before kHeadBytes, so the tail cannot repeat bytes of the head.
        std::uint64_t t = std::max(size - kTailBytes, kHeadBytes);
        // One byte more than the tail, starting at t - 1: if that byte is a newline, a line starts
        // exactly at `t` and need not be dropped.
        std::string tail(size - t + 1, '\0');
        if (!read_full_at(f.fd, tail.data(), tail.size(), t - 1)) return std::nullopt;
        bool starts_line = tail[0] == '\n';
        std::string_view rest = std::string_view(tail).substr(1);
        std::uint64_t tail_line_start;
        if (starts_line) {
            tail_line_start = t;
        } else {
            std::size_t nl = rest.find('\n');
            // With t = 1000 and the first newline at 20 in `rest`, the first full line starts at
            // 1021. Without a newline the tail lies inside one long line, which is left to the
            // middle as a whole.
            tail_line_start = nl == std::string_view::npos ? size : t + nl + 1;
        }
        tail_lines = complete_lines(rest, !starts_line, true);

        std::size_t last_nl = head.rfind('\n');
        // Start of the line that complete_lines left out of the head, or 0 when the head holds no
        // newline at all.
        std::uint64_t head_end = last_nl == std::string::npos ? 0 : last_nl + 1;
        // Gives the memory back before the middle is read; head_lines has its own copies.
        std::string().swap(head);
        // The middle adds to the prompt count alone. Asks, branches, timestamps and the last reply
        // come from head and tail.
        if (tail_line_start > head_end) b.s.prompts += skim_middle(f.fd, head_end, tail_line_start);
    }

    // Head before tail, as Builder relies on file order for its first and last values.
    for (const auto& line : head_lines) b.absorb_line(line);
    for (const auto& line : tail_lines) b.absorb_line(line);
    // With no prompt long enough to be an ask, the first one with text stands in.
    if (!b.s.first_ask) b.s.first_ask = b.first_message;
    return std::move(b.s);
}

std::string session_key(const std::filesystem::path& path, std::uint64_t size) {
    return "s-" + sha256_hex16(story_text::lossy_utf8(path.native())) + "-" + std::to_string(size);
}

// Cuts at the last dash: "s-0123456789abcdef-2048" gives "s-0123456789abcdef", the same for every
// size of that file. It expects a full key, as a key without the size would lose its hash.
std::string session_file_key(std::string_view key) {
    std::size_t dash = key.rfind('-');
    return std::string(dash == std::string_view::npos ? key : key.substr(0, dash));
}

// The separator keeps ("ab", "c") and ("a", "bc") apart; the order of the two matters.
std::string work_key(std::string_view first, std::string_view second) {
    std::string joined(first);
    joined += '|';
    joined.append(second);
    return "w-" + sha256_hex16(joined);
}

std::vector<std::string> complete_lines(std::string_view bytes, bool skip_first, bool keep_last) {
    // The pieces below are views into this copy, so it must live until they are copied out.
    std::string text = story_text::lossy_utf8(bytes);
    std::vector<std::string_view> pieces;
    std::string_view rest(text);
    while (true) {
        std::size_t nl = rest.find('\n');
        pieces.push_back(rest.substr(0, nl));
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    std::size_t first = skip_first ? 1 : 0;
    std::size_t last = pieces.size();
    // Drops an unfinished last line: "a\nb" without keep_last gives "a", while "a\nb\n" gives
    // both. After a final newline the last piece is empty and falls to the blank test below.
    if (!keep_last && (text.empty() || text.back() != '\n') && last > first) --last;
    std::vector<std::string> out;
    for (std::size_t i = first; i < last; ++i) {
        auto t = story_text::trim(pieces[i]);
        if (!t.empty()) out.emplace_back(t);
    }
    return out;
}

// Collapses before it cuts, so surplus white space uses none of the `n` characters and the result
// is a single line.
std::string clip(std::string_view text, std::size_t n) { return budget_cut(collapse(text), n); }

std::string clip_keep_lines(std::string_view text, std::size_t n) { return budget_cut(text, n); }

// Six words or more: "fix the login bug" is not an ask, "please fix the login page bug" is.
bool is_ask(std::string_view text) {
    std::size_t words = 0;
    for_each_word(text, [&](std::string_view) { ++words; });
    return words >= 6;
}

std::string without_screenshots(std::string_view text) {
    if (text.find("[Image") == std::string_view::npos) return collapse(text);
    static const Pattern image("\\[Image[^\\]]*\\]");
    // A space takes the marker's place so that words on both sides stay apart: "a[Image #1]b"
    // gives "a b". A marker without its closing bracket is left in the text.
    auto replaced =
        image.replace_all(text, [](std::string_view, const Match&) { return std::string(" "); });
    return collapse(replaced.text);
}

// The first label is written even when what_happened is blank; the other sections are left out
// when they have nothing to say.
std::pair<std::string, std::string> seed_note(const story_seeds::Seed& seed) {
    std::string text = "What happened: ";
    text.append(story_text::trim(seed.what_happened));
    auto line = [&](std::string_view label, std::string_view value) {
        auto v = story_text::trim(value);
        if (v.empty()) return;
        text += '\n';
        text.append(label);
        text.append(v);
    };
    line("What I decided: ", seed.decision);
    line("Why it mattered: ", seed.why_it_mattered);
    line("What others can reuse: ", seed.reuse);
    if (!seed.open_questions.empty()) {
        text += "\nOpen questions:";
        for (const auto& q : seed.open_questions) {
            text += "\n- ";
            text.append(story_text::trim(q));
        }
    }
    return {clip(seed.title, 160), clip_keep_lines(text, 4200)};
}

namespace {

// The text up to the first line feed, a carriage return before it dropped.
std::string_view first_line(std::string_view text) {
    std::string_view line = text.substr(0, text.find('\n'));
    // A line shorter than the text was ended by a line feed. Without one, a carriage return at the
    // end is kept.
    if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

}  // namespace

std::pair<std::string, std::string> chat_note(const ChatCard& card) {
    std::string vendor = card.vendor == ChatCard::Vendor::Claude ? "Claude" : "ChatGPT";
    const std::optional<std::string>& source = card.first_ask ? card.first_ask : card.title;
    std::string title;
    if (source) title = clip(first_line(*source), 80);
    // Also covers a source whose first line is blank; the card's title is not tried when there is
    // a first ask.
    if (title.empty()) title = "A chat in " + vendor;

    std::vector<std::string> lines;
    if (card.first_ask) lines.push_back("What I set out to do: " + clip(*card.first_ask, 600));
    if (!card.later_asks.empty()) {
        std::string joined;
        for (const auto& a : card.later_asks) {
            if (!joined.empty()) joined += "; ";
            joined += clip(a, 300);
        }
        lines.push_back("What I asked for along the way: " + joined);
    }
    if (card.last_reply) lines.push_back("How it ended: " + clip(*card.last_reply, 900));
    lines.push_back(std::to_string(card.member_messages) + " messages from me in " + vendor + ".");
    std::string text;
    for (const auto& l : lines) {
        if (!text.empty()) text += '\n';
        text += l;
    }
    // The cut takes from the end, so many later asks can push out the closing reply and the
    // message count.
    return {title, clip_keep_lines(text, 2000)};
}

std::pair<std::string, std::string> work_note(const store::PendingWork& work,
                                              const pr::PrInfo& pr) {
    return narrative::pr_narrative(pr, work.asks).render(2000);
}

// The same narrative as work_note, but with no asks to draw on.
std::pair<std::string, std::string> imported_pr_note(const pr::PrInfo& pr) {
    return narrative::pr_narrative(pr, {}).render(2000);
}

}  // namespace tolm::work_notes::scan
