// The Vault against a real gnome-keyring. scripts/with-keyring.sh provides a throwaway one on a
// private bus; without it these tests skip rather than write into the user's own keyring.
#include "access/linux/secret_service_vault.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/child_process.h"
#include "support/skip_or_fail.h"
#include "wire/pairing.h"

namespace pavo {
namespace {

using testing::ChildProcess;

constexpr const char* service = "app.pavo.host.v1";

Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

class SecretServiceVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr ||
        std::getenv("PAVO_TEST_KEYRING") == nullptr) {
      PAVO_SKIP_OR_FAIL("needs a throwaway keyring: run through scripts/with-keyring.sh");
    }
  }

  // A fresh account per test and process, so reruns on one keyring start from nothing.
  static std::string uniqueAccount() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->name()) + "-" + std::to_string(getpid());
  }

  // How many items carry these attributes, as secret-tool sees them.
  static int itemCount(const std::string& account) {
    ChildProcess search({"secret-tool", "search", "--all", "service", service, "account", account});
    if (search.wait(10.0) != 0) return -1;
    int count = 0;
    for (std::size_t at = search.output().find("\nlabel = "); at != std::string::npos;
         at = search.output().find("\nlabel = ", at + 1)) {
      ++count;
    }
    return count;
  }

  SecretServiceVault vault;
};

TEST_F(SecretServiceVaultTest, NeverSavedAccountReadsAsNone) {
  Result<std::optional<Bytes>> read = vault.read(uniqueAccount());
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_FALSE(read->has_value());
}

TEST_F(SecretServiceVaultTest, SaveAddsThenUpdatesOneItem) {
  const std::string account = uniqueAccount();
  ASSERT_TRUE(vault.save(bytesOf("first"), account));
  ASSERT_TRUE(vault.save(bytesOf("second value"), account));
  Result<std::optional<Bytes>> read = vault.read(account);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_TRUE(*read == bytesOf("second value"));
  EXPECT_EQ(itemCount(account), 1);
}

TEST_F(SecretServiceVaultTest, BinaryValuesSurviveUnchanged) {
  Result<Bytes> key = generateKey();
  ASSERT_TRUE(key);
  Bytes notUtf8{0xFF, 0xFE, 0x00, 0xC3, 0x28, 0x00, 0x80};
  for (const Bytes& value : {*key, notUtf8, Bytes{}}) {
    const std::string account = uniqueAccount() + "-" + std::to_string(value.size());
    ASSERT_TRUE(vault.save(value, account));
    Result<std::optional<Bytes>> read = vault.read(account);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_TRUE(*read == value) << value.size() << " bytes";
  }
}

TEST_F(SecretServiceVaultTest, SecretToolSeesTheHostItemAndViceVersa) {
  const Bytes json = bytesOf(R"({"devices":[]})");
  ASSERT_TRUE(vault.save(json, hostAccount));
  ChildProcess lookup({"secret-tool", "lookup", "service", service, "account", "host"});
  ASSERT_EQ(lookup.wait(10.0), 0);
  EXPECT_TRUE(lookup.output() == std::string(json.begin(), json.end()));

  ChildProcess store(
      {"secret-tool", "store", "--label=Pavo Host (host)", "service", service, "account", "host"});
  store.write("written outside");
  store.closeInput();
  ASSERT_EQ(store.wait(10.0), 0);
  Result<std::optional<Bytes>> read = vault.read(hostAccount);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_TRUE(*read == bytesOf("written outside"));

  // Saving again leaves one item, ours, even though secret-tool wrote one of its own.
  ASSERT_TRUE(vault.save(json, hostAccount));
  EXPECT_EQ(itemCount("host"), 1);
  Result<std::optional<Bytes>> again = vault.read(hostAccount);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(*again == json);
}

// libsecret keeps one bus connection per process, so the dead bus is tried in a fresh process.
TEST(SecretServiceVaultUnreachable, ReportsStatusMinusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pavo-no-bus", 1);
        SecretServiceVault vault;
        Result<std::optional<Bytes>> read = vault.read(hostAccount);
        Result<void> saved = vault.save(bytesOf("x"), hostAccount);
        bool ok = !read && read.error().message == "Couldn’t read Keychain (-1)." && !saved &&
                  saved.error().message == "Couldn’t save to Keychain (-1).";
        std::fprintf(stderr, "%s | %s\n", read ? "read" : read.error().message.c_str(),
                     saved ? "saved" : saved.error().message.c_str());
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pavo
