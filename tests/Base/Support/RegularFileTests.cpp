/*
 * Checks that RegularFile reads or opens only regular files, following links unless told not to.
 * readWhole gives the whole contents of a regular file no larger than the limit and nullopt for
 * anything else; open throws filesystem_error when it refuses a path.
 */
#include "Base/Support/RegularFile.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/TemporaryDirectory.hpp"
#include "support/WholeFile.hpp"

namespace vemora {
namespace {

// Every call below returns at once: a FIFO without a writer, opened the plain
// way, would hold the test for ever.
TEST(RegularFile, ReadsWholeOnlyARegularFileWithinTheLimit) {
  test::TemporaryDirectory directory;
  auto file = directory.path() / "icon.png";
  // The file holds 100 bytes, so the limits 1000, 100 and 99 fall above, on and under its size:
  // 100 still reads the whole file, while 99 gives nullopt.
  test::writeWholeFile(file, Bytes(100, 0x42));
  auto fifo = directory.path() / "fifo.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto link = directory.path() / "link.png";
  std::filesystem::create_symlink(file, link);

  struct Case {
    const char* name;
    std::filesystem::path path;
    std::size_t limit;
    std::optional<Bytes> expected;
  };
  // The FIFO, the directory and /dev/zero each give nullopt under a limit of 1000, and none of
  // them is a regular file.
  const Case cases[] = {
      {"within the limit", file, 1000, Bytes(100, 0x42)},
      {"exactly the limit", file, 100, Bytes(100, 0x42)},
      {"one byte over the limit", file, 99, std::nullopt},
      {"a link to a regular file", link, 1000, Bytes(100, 0x42)},
      {"missing", directory.path() / "missing.png", 1000, std::nullopt},
      {"a FIFO without a writer", fifo, 1000, std::nullopt},
      {"a directory", directory.path(), 1000, std::nullopt},
      {"a device that never ends", "/dev/zero", 1000, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RegularFile::readWhole(c.path, c.limit), c.expected) << c.name;
  }
}

TEST(RegularFile, OpensForWritingWithoutWaitingForAReaderAndRefusesAFifoThatHasOne) {
  test::TemporaryDirectory directory;
  auto fifo = directory.path() / "events.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Without a reader a plain open for writing would wait; with one it would succeed.
  EXPECT_THROW(RegularFile::open(fifo, O_WRONLY | O_APPEND), std::filesystem::filesystem_error);
  // O_NONBLOCK lets this read end open at once, although no writer is there yet.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  try {
    RegularFile::open(fifo, O_WRONLY | O_APPEND);
    ADD_FAILURE() << "a FIFO was opened for writing";
  } catch (const std::filesystem::filesystem_error& error) {
    // A reader is present, so the refusal comes from the file's type, which the message names.
    EXPECT_NE(std::string(error.what()).find("not a regular file"), std::string::npos) << error.what();
  }
  ::close(reader);

  // O_CREAT with mode 0640 creates the file, and a write through its descriptor lands straight in
  // it.
  auto created = RegularFile::open(directory.path() / "new.jsonl", O_WRONLY | O_CREAT, 0640);
  ASSERT_TRUE(created);
  EXPECT_TRUE(S_ISREG(created->status().st_mode));
  EXPECT_EQ(::write(created->descriptor(), "x", 1), 1);
  EXPECT_EQ(test::readWholeFile(directory.path() / "new.jsonl"), bytesOf("x"));
}

TEST(RegularFile, ALinkIsRefusedWhenTheCallerAsksNotToFollowIt) {
  test::TemporaryDirectory directory;
  auto target = directory.path() / "target";
  test::writeWholeFile(target, bytesOf("state"));
  auto link = directory.path() / "link";
  std::filesystem::create_symlink(target, link);
  // O_NOFOLLOW refuses a link as the last part of the path, and the refusal surfaces as
  // filesystem_error.
  EXPECT_THROW(RegularFile::open(link, O_RDONLY | O_NOFOLLOW), std::filesystem::filesystem_error);
  auto followed = RegularFile::open(link, O_RDONLY);
  ASSERT_TRUE(followed);
  // Each read returns at most the count asked and goes on where the last one stopped: of the five
  // bytes, 3 give "sta" and 100 give the two that are left.
  EXPECT_EQ(followed->read(3), bytesOf("sta"));
  EXPECT_EQ(followed->read(100), bytesOf("te"));
}

}  // namespace
}  // namespace vemora
