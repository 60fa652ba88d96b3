#include "platform/base/processo.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What a child process reports after the call: the call's result, its dumpable flag, its
// core size limits.
struct Estado {
    int ok = -1;
    int dumpable = -1;
    rlim_t atual = 1, maximo = 1;
};

TEST(Processo, SemDespejoDeMemoria) {
    int canal[2];
    ASSERT_EQ(::pipe(canal), 0);
    const pid_t filho = ::fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
        ::close(canal[0]);
        Estado e;
        e.ok = erp::ImpedeDespejoDeMemoria() ? 1 : 0;
        e.dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        struct rlimit r {};
        ::getrlimit(RLIMIT_CORE, &r);
        e.atual = r.rlim_cur;
        e.maximo = r.rlim_max;
        const bool escrito = ::write(canal[1], &e, sizeof e) == ssize_t(sizeof e);
        ::_exit(escrito ? 0 : 1);
    }
    ::close(canal[1]);
    Estado e;
    const ssize_t lido = ::read(canal[0], &e, sizeof e);
    ::close(canal[0]);
    int status = 0;
    ::waitpid(filho, &status, 0);
    ASSERT_EQ(lido, ssize_t(sizeof e));
    EXPECT_EQ(e.ok, 1);
    EXPECT_EQ(e.dumpable, 0);
    EXPECT_EQ(e.atual, rlim_t(0));
    EXPECT_EQ(e.maximo, rlim_t(0));
    // This process is left as it was.
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
}

}  // namespace
