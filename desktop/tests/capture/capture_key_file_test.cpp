#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/hex.h"
#include "capture/capture_store.h"
#include "planted.h"
#include "temp_dir.h"

namespace tolm::capture_store {
namespace {

namespace fs = std::filesystem;

Keyring keyring_holding(std::optional<std::string> value) {
    return Keyring{
        [value] { return std::expected<std::optional<std::string>, std::string>(value); },
        [](const std::string&) { return std::expected<void, std::string>(); }};
}

// Whatever is planted at the key file's name reads as no key file, at once
// and without taking its size in memory; the keyring's key is used, and the
// planted thing is left where it is.
TEST(StoreKeyFile, APlantedKeyFileFallsThroughToTheKeyringAtOnce) {
    const std::string held(64, 'a');
    for (auto p : testing::kPlantedOrHuge) {
        testing::TempDir tmp;
        const fs::path secrets = tmp.path / "secrets";
        fs::create_directory(secrets);
        const auto fifo = testing::plant(p, secrets / kKeyFileName);
        const std::string what = testing::planted_name(p);
        auto key = testing::answers_within_a_second(
            [&] { return device_key(false, secrets, keyring_holding(held)); }, fifo, what);
        ASSERT_TRUE(key) << what;
        EXPECT_EQ(hex_encode(key->data(), key->size()), held) << what;
        EXPECT_TRUE(fs::exists(fs::symlink_status(secrets / kKeyFileName))) << what;
    }
}

}  // namespace
}  // namespace tolm::capture_store
