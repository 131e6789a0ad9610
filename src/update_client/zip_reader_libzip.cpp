// The zip reader on libzip.
#include <zip.h>

#include <vector>

#include "update_client/zip_reader.hpp"

namespace ostrel::update_client {
namespace {

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

class LibzipReader final : public ZipReader {
 public:
  explicit LibzipReader(zip_t* za) : za_(za) {}

  [[nodiscard]] std::size_t entry_count() const override {
    const zip_int64_t count = zip_get_num_entries(za_.get(), 0);
    return count < 0 ? 0 : static_cast<std::size_t>(count);
  }

  [[nodiscard]] ZipEntryInfo entry(std::size_t index) const override {
    ZipEntryInfo info;
    if (const char* name = zip_get_name(za_.get(), index, ZIP_FL_ENC_RAW)) info.name = name;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za_.get(), index, 0, &opsys, &attributes) == 0) {
      info.host = opsys == ZIP_OPSYS_UNIX  ? ZipHost::unix
                  : opsys == ZIP_OPSYS_DOS ? ZipHost::dos
                                           : ZipHost::other;
      info.attributes = attributes;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za_.get(), index, 0, &st) != 0) {
      info.readable = false;
      return info;
    }
    info.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    info.method_supported =
        !(st.valid & ZIP_STAT_COMP_METHOD) || zip_compression_method_supported(st.comp_method, 0);
    info.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    return info;
  }

  Status read(std::size_t index,
              const std::function<Status(std::span<const std::uint8_t>)>& sink) override {
    std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(za_.get(), index, 0));
    if (!in) return make_error(zip_strerror(za_.get()));
    std::vector<std::uint8_t> buffer(256 * 1024);
    while (true) {
      const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
      if (n < 0) return make_error(zip_file_strerror(in.get()));
      if (n == 0) return {};
      if (auto s = sink({buffer.data(), static_cast<std::size_t>(n)}); !s) return s;
    }
  }

 private:
  std::unique_ptr<zip_t, ZipCloser> za_;
};

}  // namespace

Result<std::unique_ptr<ZipReader>> open_zip(std::span<const std::uint8_t> archive) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (!source) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return make_error("could not read the zip archive: " + text);
  }
  zip_t* za = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!za) {
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return make_error("could not read the zip archive: " + text);
  }
  zip_error_fini(&error);
  return std::unique_ptr<ZipReader>(std::make_unique<LibzipReader>(za));
}

}  // namespace ostrel::update_client
