#include "platform/base/chamada.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The target lives on this (the test's) thread; the caller runs on another, and this thread
// serves the events only after `atraso` (until then it is busy, like a window in a dialog).
template <typename F>
bool ChamaDeOutraThread(QObject& alvo, F f, int msLimite, std::chrono::milliseconds atraso = 0ms) {
    auto chamada = std::async(std::launch::async, [&] { return erp::ChamaEEspera(&alvo, f, msLimite); });
    std::this_thread::sleep_for(atraso);
    while (chamada.wait_for(1ms) != std::future_status::ready) QCoreApplication::processEvents();
    QCoreApplication::processEvents();  // a call dropped meanwhile is delivered now
    return chamada.get();
}

TEST(ChamaEEspera, RodaNaThreadDoAlvoEPassaAFalhaAoChamador) {
    QObject alvo;
    QThread* onde = nullptr;
    EXPECT_TRUE(ChamaDeOutraThread(
        alvo, [&] { onde = QThread::currentThread(); }, 5000));
    EXPECT_EQ(onde, alvo.thread());
    EXPECT_THROW(ChamaDeOutraThread(
                     alvo, [] { throw std::runtime_error("falhou"); }, 5000),
                 std::runtime_error);
    // Called on the target's own thread: at once.
    bool aqui = false;
    EXPECT_TRUE(erp::ChamaEEspera(
        &alvo, [&] { aqui = true; }, 0));
    EXPECT_TRUE(aqui);
}

TEST(ChamaEEspera, QueNaoComecouNoPrazoNuncaRoda) {
    QObject alvo;
    std::atomic<bool> rodou{false};
    EXPECT_FALSE(ChamaDeOutraThread(
        alvo, [&] { rodou = true; }, 50, 300ms));
    EXPECT_FALSE(rodou);
}

TEST(ChamaEEspera, QueJaComecouEEsperadaAteOFim) {
    QObject alvo;
    std::atomic<bool> terminou{false};
    const auto lenta = [&] {
        std::this_thread::sleep_for(600ms);
        terminou = true;
    };
    EXPECT_TRUE(ChamaDeOutraThread(alvo, lenta, 200));
    EXPECT_TRUE(terminou);
}

TEST(ChamaEEspera, SemLimiteEsperaOAlvoLivrarSe) {
    QObject alvo;
    std::atomic<bool> rodou{false};
    EXPECT_TRUE(ChamaDeOutraThread(
        alvo, [&] { rodou = true; }, erp::kSemLimite, 300ms));
    EXPECT_TRUE(rodou);
}

}  // namespace
