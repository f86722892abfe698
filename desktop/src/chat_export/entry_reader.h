#pragma once
// The two readers between an archive entry and the JSON reader: `Budget`
// counts unpacked bytes against the entry's and the archive's allowance and
// reports progress; `Clip` cuts long strings, repairs damaged characters and
// stops deep nesting and overlong words, keeping well-formed JSON well formed.
// Both read in chunks of at most 64 KiB, so memory does not grow with the entry.
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tolm::chat_export {

using ReadResult = std::expected<std::size_t, std::string>;

// The unpacked bytes of one entry.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual ReadResult read(char* buf, std::size_t n) = 0;
};

struct Progress {
    std::uint64_t read = 0;
    std::uint64_t total = 0;
};

inline constexpr std::uint64_t kProgressStep = 4ull << 20;
inline constexpr std::size_t kChunk = 64 * 1024;
inline constexpr std::size_t kStringLimit = 48'000;
inline constexpr int kMaxNesting = 128;
inline constexpr std::size_t kMaxWord = 1024;
inline constexpr const char* kPastBudget = "export entry unpacks past its budget";
inline constexpr const char* kTooDeep = "JSON nested more than 128 levels deep";
inline constexpr const char* kWordTooLong = "JSON number or word longer than 1,024 bytes";

class Budget {
  public:
    Budget(std::unique_ptr<ByteSource> source, std::optional<std::uint64_t> limit,
           std::uint64_t declared, std::shared_ptr<std::uint64_t> unpack_left,
           std::shared_ptr<bool> tripped, std::function<void(Progress)> progress = {});
    ReadResult read(char* buf, std::size_t n);

  private:
    std::unique_ptr<ByteSource> source_;
    std::optional<std::uint64_t> limit_;
    std::uint64_t declared_;
    std::uint64_t read_ = 0;
    std::uint64_t next_mark_ = kProgressStep;
    std::shared_ptr<std::uint64_t> unpack_left_;
    std::shared_ptr<bool> tripped_;
    std::function<void(Progress)> progress_;
};

class Clip {
  public:
    // Strings are cut at `string_limit` bytes.
    Clip(Budget budget, std::shared_ptr<std::uint64_t> repairs,
         std::size_t string_limit = kStringLimit);
    std::shared_ptr<bool> too_deep() const { return too_deep_; }
    // Set when a number or word outside strings runs past kMaxWord bytes.
    bool word_too_long() const { return word_too_long_; }
    // Hands on filtered bytes; repairs count once a read passes them.
    ReadResult read(char* buf, std::size_t n) { return read_from(buf, n, true); }
    // The same without counting: for a consumer that buffers what it reads
    // and says later, with `settle`, how far it has really got.
    ReadResult read_unsettled(char* buf, std::size_t n) { return read_from(buf, n, false); }
    // Counts the repairs before absolute output position `consumed`.
    void settle(std::uint64_t consumed);
    // Reads what is left of the source and keeps none of it: a zip entry's
    // length and checksum are checked only once its end is read.
    void drain();

  private:
    enum class Mode { Structure, StringBody, Backslash, UnicodeDigits, Utf8Tail };
    ReadResult read_from(char* buf, std::size_t n, bool settle_now);
    void filter(const char* in, std::size_t n);
    void take(unsigned char b, bool& stop);
    void repair();
    void write_unit(const std::string& unit);
    void flush_high();
    void escape_done();
    std::uint64_t out_end() const { return handed_ + out_.size(); }

    Budget budget_;
    std::size_t string_limit_;
    std::string in_;
    std::string out_;
    std::size_t out_taken_ = 0;
    std::uint64_t handed_ = 0;
    Mode mode_ = Mode::Structure;
    std::size_t kept_ = 0;
    bool clipped_ = false;
    int depth_ = 0;
    std::string pending_;
    int due_ = 0;
    unsigned char lo_ = 0x80, hi_ = 0xBF;
    std::optional<std::string> held_high_;
    std::deque<std::pair<std::uint64_t, std::uint64_t>> marks_;
    std::shared_ptr<std::uint64_t> repairs_;
    std::shared_ptr<bool> too_deep_ = std::make_shared<bool>(false);
    std::size_t word_ = 0;
    bool word_too_long_ = false;
};

// A byte-by-byte input iterator over a Clip, for the JSON reader. A read
// error ends the input, which the reader then sees as a cut-off document;
// the error text is kept for the caller. It reads a chunk at a time, so the
// repairs of a chunk are counted only up to the byte the reader has taken
// (`settle`), not for what lies ahead in the buffer.
class ClipInput {
  public:
    explicit ClipInput(Clip& clip) : clip_(clip) {}
    Clip& clip_;
    std::string buf_;
    std::size_t pos_ = 0;
    std::uint64_t buf_at_ = 0;  // absolute output position of buf_[0]
    bool done_ = false;
    std::optional<std::string> error;
    // The next byte, or nothing at the end.
    std::optional<char> next() {
        if (pos_ < buf_.size()) return buf_[pos_++];
        return refill();
    }
    // Counts the repairs among the bytes taken so far.
    void settle() { clip_.settle(buf_at_ + pos_); }

    class iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = const char&;
        iterator() = default;
        explicit iterator(ClipInput* in) : in_(in) { advance(); }
        const char& operator*() const { return c_; }
        iterator& operator++() {
            advance();
            return *this;
        }
        iterator operator++(int) {
            iterator t = *this;
            advance();
            return t;
        }
        bool operator==(const iterator& o) const { return in_ == o.in_; }
        bool operator!=(const iterator& o) const { return in_ != o.in_; }

      private:
        void advance() {
            if (!in_) return;
            auto c = in_->next();
            if (c)
                c_ = *c;
            else
                in_ = nullptr;
        }
        ClipInput* in_ = nullptr;
        char c_ = 0;
    };
    iterator begin() { return iterator(this); }
    iterator end() { return iterator(); }

  private:
    std::optional<char> refill();
};

}  // namespace tolm::chat_export
