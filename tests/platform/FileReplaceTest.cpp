// Whole-file replacement as every writer of the program uses it (tapes, disk images, settings):
// files and folders the user may not write are left alone, a full file system leaves the old
// file, the folder is flushed after the rename, the temporary files of killed saves go at the
// next save before it writes, and a save past the file-size limit fails instead of killing.
#include "platform/FileReplace.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "TempDir.h"
#include "platform/Profile.h"
#include "SmallFileSystem.h"

// Every fsync of this program passes here first, so the tests see which files and folders were
// flushed.
namespace {
std::mutex syncedMutex;
std::vector<std::string> synced;
}  // namespace

extern "C" int fsync(int fd) {
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n > 0) {
    std::lock_guard<std::mutex> hold(syncedMutex);
    synced.emplace_back(target, static_cast<size_t>(n));
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

// Every umask call too: setting the mask, even for a moment, changes the mode of what other
// threads create meanwhile.
namespace {
std::atomic<int> umaskCalls{0};
}  // namespace

extern "C" mode_t umask(mode_t mask) {
  ++umaskCalls;
  return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace {

bool Replace(const std::string& path, const std::string& text, int* error = nullptr) {
  return platform::ReplaceFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size(), error);
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

ino_t Inode(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

// A folder whose mode is changed for the test and given back before it is removed.
struct FolderMode {
  FolderMode(const std::string& dir, mode_t mode) : dir(dir) { ::chmod(dir.c_str(), mode); }
  ~FolderMode() { ::chmod(dir.c_str(), 0755); }
  std::string dir;
};

TEST(FileReplace, FilesAndFoldersTheUserMayNotWriteAreLeftAlone) {
  TempDir dir;
  // A file without write bits in a writable folder: the check holds for root too, whom the
  // system itself would let write it.
  const std::string locked = dir.File("locked.t88");
  TempDir::Write(locked, "old");
  ::chmod(locked.c_str(), 0444);
  const ino_t before = Inode(locked);
  int error = 0;
  EXPECT_FALSE(platform::MayReplaceFile(locked));
  EXPECT_FALSE(Replace(locked, "new", &error));
  EXPECT_EQ(error, EACCES);
  EXPECT_EQ(TempDir::Read(locked), "old");
  EXPECT_EQ(Inode(locked), before);

  // A writable file in a folder without write bits cannot be replaced either.
  const std::string sub = dir.File("ro");
  std::filesystem::create_directory(sub);
  const std::string inside = sub + "/settings.ini";
  TempDir::Write(inside, "old");
  {
    FolderMode readOnly(sub, 0555);
    EXPECT_FALSE(platform::MayReplaceFile(inside));
    EXPECT_FALSE(Replace(inside, "new", &error));
    EXPECT_EQ(error, EACCES);
    EXPECT_FALSE(Replace(sub + "/new.ini", "new", &error));  // nor can a file be created there
  }
  EXPECT_EQ(TempDir::Read(inside), "old");
  EXPECT_EQ(Names(sub), std::vector<std::string>{"settings.ini"});

  // The file's own write bit is what counts, not a bit of the group or the others.
  const std::string mine = dir.File("mine.ini");
  TempDir::Write(mine, "old");
  ::chmod(mine.c_str(), 0466);
  EXPECT_FALSE(Replace(mine, "new"));
  ::chmod(mine.c_str(), 0644);
  EXPECT_TRUE(platform::MayReplaceFile(mine));
  EXPECT_TRUE(Replace(mine, "new"));
  EXPECT_EQ(TempDir::Read(mine), "new");
  EXPECT_FALSE(platform::DescribeFileError(EACCES).empty());
}

// The creation mask as the kernel reports it, read without changing it; -1 when not found.
mode_t CreationMask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return static_cast<mode_t>(-1);
}

mode_t ModeOf(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A new file gets what the creation mask leaves of 0666, and no save sets the mask, not even for
// a moment (the mask is read as the program starts).
TEST(FileReplace, NewFilesFollowTheCreationMaskThatSavesLeaveAlone) {
  TempDir dir;
  const mode_t mask = CreationMask();
  ASSERT_NE(mask, static_cast<mode_t>(-1));
  const int callsBefore = umaskCalls.load();
  const std::string saved = dir.File("saved");
  ASSERT_TRUE(Replace(saved, "new"));
  EXPECT_EQ(ModeOf(saved), 0666 & ~mask);
  ::chmod(saved.c_str(), 0640);
  ASSERT_TRUE(Replace(saved, "again"));
  EXPECT_EQ(ModeOf(saved), 0640u) << "a replaced file keeps its own mode";
  EXPECT_EQ(umaskCalls.load(), callsBefore);
}

TEST(FileReplace, AFullFileSystemLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  SmallFileSystem fs(dir.File("small"), "64k");
  if (!fs.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here: " << fs.reason;
  const std::string file = fs.where + "/tape.t88";
  ASSERT_TRUE(Replace(file, std::string(16 * 1024, 'a')));
  // The old file and the new one do not both fit.
  int error = 0;
  EXPECT_FALSE(Replace(file, std::string(60 * 1024, 'b'), &error));
  EXPECT_EQ(error, ENOSPC);
  EXPECT_EQ(TempDir::Read(file), std::string(16 * 1024, 'a'));
  EXPECT_EQ(Names(fs.where), std::vector<std::string>{"tape.t88"});
}

TEST(FileReplace, TheFolderIsFlushedAfterTheRename) {
  TempDir dir;
  const std::string ini = dir.File("tarvolin.ini");
  {
    std::lock_guard<std::mutex> hold(syncedMutex);
    synced.clear();
  }
  ASSERT_TRUE(platform::WriteProfileString("Tarvolin", "CPUClock", "40", ini));
  std::lock_guard<std::mutex> hold(syncedMutex);
  const std::string folder = std::filesystem::canonical(dir.path).string();
  ASSERT_EQ(synced.size(), 2u);
  EXPECT_EQ(synced[0].rfind(folder + "/.tarvolin.ini.tarvolin-", 0), 0u) << synced[0];  // the new contents
  EXPECT_EQ(synced[1], folder);                                                        // then the name
}

TEST(FileReplace, TemporariesOfKilledSavesGoAtTheNextSaveOfTheSameFile) {
  TempDir dir;
  const std::string file = dir.File("tape.t88");
  const std::string other = dir.File("other.t88");
  ASSERT_TRUE(Replace(file, "first"));
  ASSERT_TRUE(Replace(other, "other"));

  // Saves killed half way: the system ends each child in the middle of its write.
  for (int i = 0; i < 2; i++) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(SIGXFSZ, SIG_DFL);
      rlimit limit{4096, 4096};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      Replace(i == 0 ? file : other, std::string(1 << 20, 'k'));
      ::_exit(0);  // not reached: the write beyond the limit kills the child
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
  }
  const std::string prefix = platform::TemporaryPrefix(file);
  EXPECT_EQ(prefix, std::filesystem::canonical(dir.path).string() + "/.tape.t88.tarvolin-");
  ASSERT_EQ(Names(dir.path).size(), 4u) << "each killed save left its temporary file";
  EXPECT_EQ(TempDir::Read(file), "first");

  // A temporary of a save still in progress (its lock held) stays.
  const std::string busy = prefix + "busy01";
  TempDir::Write(busy, "");
  const int busyFd = ::open(busy.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(busyFd, LOCK_EX), 0);

  ASSERT_TRUE(Replace(file, "second"));
  EXPECT_EQ(TempDir::Read(file), "second");
  std::vector<std::string> left = Names(dir.path);
  ::close(busyFd);
  ASSERT_EQ(left.size(), 4u);
  EXPECT_EQ(left[0].rfind(".other.t88.tarvolin-", 0), 0u) << "another file's temporary is not ours to clean";
  EXPECT_EQ(left[1], ".tape.t88.tarvolin-busy01");
  EXPECT_EQ(left[2], "other.t88");
  EXPECT_EQ(left[3], "tape.t88");

  ASSERT_TRUE(Replace(other, "again"));
  EXPECT_EQ(Names(dir.path).size(), 3u);
}

// Kills a child in the middle of a save of `size` bytes to path, past a file-size limit of
// `limit` bytes: what it leaves is the temporary of a killed save, of the writer's own naming.
void KillASaveHalfWay(const std::string& path, size_t size, rlim_t limit) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit l{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &l);
    Replace(path, std::string(size, 'k'));
    ::_exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
}

// A leftover that fills the disk: the next save removes it before it writes, so the save fits;
// the temporary of a save still in progress (its lock held) stays.
TEST(FileReplace, ALeftoverThatFillsTheDiskGoesBeforeTheNextSaveWrites) {
  TempDir dir;
  SmallFileSystem fs(dir.File("small"), "64k");
  if (!fs.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here: " << fs.reason;
  const std::string file = fs.where + "/tape.t88";
  ASSERT_TRUE(Replace(file, std::string(16 * 1024, 'a')));
  KillASaveHalfWay(file, 1 << 20, 40 * 1024);
  ASSERT_EQ(Names(fs.where).size(), 2u) << "the killed save left its temporary";
  const std::string busy = platform::TemporaryPrefix(file) + "busy01";
  TempDir::Write(busy, "b");
  const int busyFd = ::open(busy.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(busyFd, LOCK_EX), 0);

  // 16 KiB of the file, 40 of the leftover, 4 of the busy one and 20 of the new contents do
  // not fit in 64; without the leftover they do.
  int error = 0;
  EXPECT_TRUE(Replace(file, std::string(20 * 1024, 'b'), &error)) << platform::DescribeFileError(error);
  EXPECT_EQ(TempDir::Read(file), std::string(20 * 1024, 'b'));
  EXPECT_EQ(Names(fs.where), (std::vector<std::string>{".tape.t88.tarvolin-busy01", "tape.t88"}));
  ::close(busyFd);
}

// With SIGXFSZ ignored a save past the file-size limit fails with EFBIG, leaves the file and no
// temporary of its own, and has still taken the stale leftovers away.
TEST(FileReplace, ASavePastTheSizeLimitFailsWithEfbigWhenTheSignalIsIgnored) {
  TempDir dir;
  const std::string file = dir.File("tarvolin.ini");
  ASSERT_TRUE(Replace(file, "old"));
  KillASaveHalfWay(file, 1 << 20, 4096);
  const std::string busy = platform::TemporaryPrefix(file) + "busy01";
  TempDir::Write(busy, "");
  const int busyFd = ::open(busy.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(busyFd, LOCK_EX), 0);
  ASSERT_EQ(Names(dir.path).size(), 3u);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::IgnoreFileSizeSignal();
    rlimit l{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &l);
    int error = 0;
    const bool saved = Replace(file, std::string(1 << 20, 'n'), &error);
    ::_exit(saved ? 1 : error == EFBIG ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: saved, 2: another error than EFBIG";
  EXPECT_EQ(TempDir::Read(file), "old");
  EXPECT_EQ(Names(dir.path), (std::vector<std::string>{".tarvolin.ini.tarvolin-busy01", "tarvolin.ini"}));
  EXPECT_EQ(platform::DescribeFileError(EFBIG), "ファイルが大きすぎます。");
  ::close(busyFd);
}

}  // namespace
