#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

// A pseudo-terminal pair for port tests: the station opens `slave()` like a serial port;
// the test plays the device on the master side. The slave side is put in raw mode and
// kept open by one descriptor of the test, so that data written before the station opens
// the port waits there unchanged.
class PseudoTerminal {
public:
    PseudoTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        slave_ = QString::fromLatin1(::ptsname(master_));
        keep_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
        termios t{};
        ::tcgetattr(keep_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(keep_, TCSANOW, &t);
    }
    ~PseudoTerminal() {
        if (keep_ >= 0) ::close(keep_);
        if (master_ >= 0) ::close(master_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool ok() const { return master_ >= 0 && keep_ >= 0; }
    const QString& slave() const { return slave_; }
    void write(const QByteArray& data) {
        [[maybe_unused]] auto n = ::write(master_, data.constData(), size_t(data.size()));
    }
    // What the station wrote, waiting at most `ms` for the first byte.
    QByteArray read(int ms) {
        pollfd p{master_, POLLIN, 0};
        QByteArray r;
        if (::poll(&p, 1, ms) <= 0) return r;
        char buf[1024];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) r.append(buf, n);
        return r;
    }

private:
    int master_ = -1;
    int keep_ = -1;
    QString slave_;
};

// Makes the port name "COM<n>" of a test whose devices/com_pattern points into `pasta`
// (as "<pasta>/com{n}") lead to the pseudo-terminal's slave side.
inline void LigaCom(const QString& pasta, int n, const PseudoTerminal& pty) {
    ASSERT_TRUE(pty.ok());
    const QString link = pasta + QStringLiteral("/com%1").arg(n);
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(pty.slave(), link));
}

// The device behind "COM<n>" unplugged: its node is gone, as an unplugged USB adapter's
// is. (Closing the pseudo-terminal alone is not enough: its number is free for the next
// one opened on the machine, by another test perhaps, and the old link would lead there.)
inline void DesligaCom(const QString& pasta, int n) {
    QFile::remove(pasta + QStringLiteral("/com%1").arg(n));
}

// A scale that keeps sending one stable frame every 40 ms while it lives.
class BalancaContinua {
public:
    BalancaContinua(PseudoTerminal& pty, QByteArray quadro) : FPty(pty), FQuadro(std::move(quadro)) {
        FThread = std::thread([this] {
            while (!FParar) {
                FPty.write(FQuadro);
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        });
    }
    ~BalancaContinua() {
        FParar = true;
        FThread.join();
    }
    BalancaContinua(const BalancaContinua&) = delete;
    BalancaContinua& operator=(const BalancaContinua&) = delete;

private:
    PseudoTerminal& FPty;
    QByteArray FQuadro;
    std::atomic<bool> FParar{false};
    std::thread FThread;
};
