/*
 * Wraps libzip behind the Archive and Stream interfaces. open_fd hands libzip a duplicate of the
 * caller's descriptor, and the resulting ZipArchive describes entries by index or opens one as a
 * ZipStream. Both wrappers own their libzip handle and release it in the destructor. A stream
 * reads through its archive's handle, so the archive has to outlive the reading.
 */
#include "platform/zip_reader.h"

#include <unistd.h>
#include <zip.h>

namespace tolm::platform::zip {

namespace {

// The text belongs to the zip_error_t, so it is copied before open_fd finalises its local error.
std::string error_text(zip_error_t* error) {
    std::string text = zip_error_strerror(error);
    return text;
}

class ZipStream : public Stream {
  public:
    explicit ZipStream(zip_file_t* file) : file_(file) {}
    ~ZipStream() override { zip_fclose(file_); }
    std::expected<std::size_t, std::string> read(char* buf, std::size_t n) override {
        zip_int64_t got = zip_fread(file_, buf, n);
        // Tested before the cast, where -1 would turn into a huge length.
        if (got < 0) return std::unexpected(error_text(zip_file_get_error(file_)));
        return static_cast<std::size_t>(got);
    }

  private:
    zip_file_t* file_;
};

class ZipArchive : public Archive {
  public:
    explicit ZipArchive(zip_t* za) : za_(za) {}
    // zip_discard closes the archive without trying to write anything back.
    ~ZipArchive() override { zip_discard(za_); }
    std::uint64_t count() const override {
        zip_int64_t n = zip_get_num_entries(za_, 0);
        return n < 0 ? 0 : static_cast<std::uint64_t>(n);
    }
    std::expected<EntryInfo, std::string> info(std::uint64_t index) const override {
        zip_stat_t st;
        zip_stat_init(&st);
        // ZIP_FL_ENC_RAW keeps the name's stored bytes, with no character set conversion.
        if (zip_stat_index(za_, index, ZIP_FL_ENC_RAW, &st) != 0)
            return std::unexpected(error_text(zip_get_error(za_)));
        EntryInfo e;
        // `valid` tells which fields libzip filled in. A missing number becomes 0, so a size of 0
        // can mean unknown as well as empty.
        if ((st.valid & ZIP_STAT_NAME) && st.name) e.raw_name = st.name;
        e.packed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        e.method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : 0;
        e.encrypted =
            (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        return e;
    }
    std::expected<std::unique_ptr<Stream>, std::string> open(std::uint64_t index) override {
        zip_file_t* f = zip_fopen_index(za_, index, 0);
        if (f == nullptr) return std::unexpected(error_text(zip_get_error(za_)));
        return std::make_unique<ZipStream>(f);
    }

  private:
    zip_t* za_;
};

}  // namespace

std::expected<std::unique_ptr<Archive>, std::string> open_fd(int fd) {
    int own = ::dup(fd);
    if (own < 0) return std::unexpected(std::string("cannot duplicate the file"));
    // The offset is shared with the caller's descriptor: start from the top.
    ::lseek(own, 0, SEEK_SET);
    int code = 0;
    zip_t* za = zip_fdopen(own, ZIP_RDONLY, &code);
    // libzip takes over the descriptor only on success; after a failure `own` still has to be
    // closed here.
    if (za == nullptr) {
        ::close(own);
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text = error_text(&error);
        zip_error_fini(&error);
        return std::unexpected(text);
    }
    return std::make_unique<ZipArchive>(za);
}

// A label only: having a name here does not mean that libzip can unpack the method.
std::string method_name(std::uint16_t method) {
    switch (method) {
        case 0:
            return "stored";
        case 1:
            return "shrink";
        case 6:
            return "implode";
        case 8:
            return "deflate";
        case 9:
            return "deflate64";
        case 12:
            return "bzip2";
        case 14:
            return "lzma";
        case 93:
            return "zstd";
        case 95:
            return "xz";
        case 97:
            return "wavpack";
        case 98:
            return "ppmd";
        default:
            return "method " + std::to_string(method);
    }
}

}  // namespace tolm::platform::zip
