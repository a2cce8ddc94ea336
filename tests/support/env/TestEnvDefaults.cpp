// Run by hand, a test or benchmark behaves as under CTest. It finds the source
// tree, the build tree and the program without CTest's environment: each
// default applies only where its variable is unset, so CTest and a developer
// can still point elsewhere. And outside tools/run-test.sh it makes its own
// data, config, cache and temporary directories, as that script does, so a
// run never reads or writes the developer's own Moxtrel files.
// Kept in one object of its own so that no other test object carries the
// checkout's paths (which would keep ccache from sharing them between trees).

#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Plain data: this runs before the static constructors of any object.
char g_ownDir[4096];
pid_t g_ownerPid = 0;

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

void removeOwnDir()
{
    // A forked child that exits must not take its parent's directories along.
    if (g_ownDir[0] && getpid() == g_ownerPid)
        nftw(g_ownDir, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void makeOwnDirs()
{
    if (std::getenv("MOXTREL_TEST_DIR"))
        return;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/moxtest.XXXXXX";
    if (pattern.size() >= sizeof g_ownDir || !mkdtemp(pattern.data()))
        return;
    std::memcpy(g_ownDir, pattern.c_str(), pattern.size() + 1);
    g_ownerPid = getpid();
    const auto sub = [&pattern](const char* name) { return pattern + "/" + name; };
    for (const char* name : {"data", "config", "cache", "tmp"})
        mkdir(sub(name).c_str(), 0700);
    setenv("MOXTREL_TEST_DIR", pattern.c_str(), 1);
    setenv("XDG_DATA_HOME", sub("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", sub("config").c_str(), 1);
    setenv("XDG_CACHE_HOME", sub("cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", sub("tmp").c_str(), 1);
    setenv("TMPDIR", sub("tmp").c_str(), 1);
    std::atexit(removeOwnDir);
}

__attribute__((constructor(101))) void setTestEnvDefaults()
{
    setenv("MOXTREL_SOURCE_DIR", MOX_DEFAULT_SOURCE_DIR, 0);
    setenv("MOXTREL_BUILD_DIR", MOX_DEFAULT_BUILD_DIR, 0);
    setenv("MOXTREL_BINARY", MOX_DEFAULT_BINARY, 0);
    // No test, nor a program it starts, checks the real update feed.
    setenv("MOXTREL_ALLOW_UPDATES", "0", 0);
    makeOwnDirs();
}

}
