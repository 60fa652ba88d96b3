// The printer turn of label jobs: places in a port's queue are served in the order they
// were taken, a place given up before its turn is skipped, ports are queues of their own,
// and the module's exit ends every wait.
#include "labels/vezimpressora.h"

#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using erp::labels::TVezImpressora;

namespace {

using namespace std::chrono_literals;

// Waits until `condicao` holds (at most 5 s).
template <class F>
bool espera(F condicao) {
    for (int i = 0; i < 500; ++i) {
        if (condicao()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condicao();
}

// Jobs on threads of their own that wait for their turn and note the order they got it.
class Jobs {
public:
    explicit Jobs(const std::vector<QString>& portas) {
        for (const QString& porta : portas) {
            vezes_.push_back(std::make_unique<TVezImpressora>());
            vezes_.back()->TomaLugar(porta);
        }
    }
    ~Jobs() {
        for (std::thread& t : threads_) t.join();
    }
    // Job `i` waits for its turn, notes it and, when `passa`, passes it on at once.
    void aguarda(int i, bool passa = true) {
        threads_.emplace_back([this, i, passa] {
            const bool vez = vezes_[size_t(i)]->AguardaVez();
            {
                std::lock_guard trava(trava_);
                ordem_.push_back(vez ? i : -1 - i);
            }
            if (passa) vezes_[size_t(i)]->PassaVez();
        });
    }
    TVezImpressora& vez(int i) { return *vezes_[size_t(i)]; }
    std::vector<int> ordem() {
        std::lock_guard trava(trava_);
        return ordem_;
    }
    size_t servidos() { return ordem().size(); }

private:
    std::vector<std::unique_ptr<TVezImpressora>> vezes_;
    std::vector<std::thread> threads_;
    std::mutex trava_;
    std::vector<int> ordem_;
};

TEST(VezImpressora, ServidaNaOrdemDosLugares) {
    Jobs jobs({QStringLiteral("fila-ordem"), QStringLiteral("fila-ordem"), QStringLiteral("fila-ordem")});
    // The last job is ready first, the first one last: the turns still follow the places.
    jobs.aguarda(2);
    jobs.aguarda(1);
    ASSERT_TRUE(espera([] { return TVezImpressora::aguardando() >= 2; }));
    EXPECT_EQ(jobs.servidos(), 0u);
    jobs.aguarda(0);
    ASSERT_TRUE(espera([&] { return jobs.servidos() == 3; }));
    EXPECT_EQ(jobs.ordem(), (std::vector<int>{0, 1, 2}));
}

TEST(VezImpressora, LugarDeixadoAntesDaVezEPulado) {
    Jobs jobs({QStringLiteral("fila-pulo"), QStringLiteral("fila-pulo"), QStringLiteral("fila-pulo")});
    jobs.aguarda(2);
    // The middle job ends before its turn (its label failed before printing).
    jobs.vez(1).PassaVez();
    jobs.aguarda(0);
    ASSERT_TRUE(espera([&] { return jobs.servidos() == 2; }));
    EXPECT_EQ(jobs.ordem(), (std::vector<int>{0, 2}));
}

TEST(VezImpressora, CadaPortaTemSuaFila) {
    // Letter case and blanks do not make another port; another name does.
    Jobs jobs({QStringLiteral("FILA-PORTA"), QStringLiteral(" fila-porta "), QStringLiteral("fila-outra")});
    jobs.aguarda(1);
    jobs.aguarda(2);
    ASSERT_TRUE(espera([&] { return jobs.servidos() == 1; }));
    EXPECT_EQ(jobs.ordem(), (std::vector<int>{2}));
    jobs.aguarda(0);
    ASSERT_TRUE(espera([&] { return jobs.servidos() == 3; }));
    EXPECT_EQ(jobs.ordem(), (std::vector<int>{2, 0, 1}));
}

TEST(VezImpressora, SaidaDoModuloEncerraAsEsperas) {
    {
        Jobs jobs({QStringLiteral("fila-saida"), QStringLiteral("fila-saida")});
        jobs.aguarda(1);
        ASSERT_TRUE(espera([] { return TVezImpressora::aguardando() >= 1; }));
        TVezImpressora::CancelaTodas();
        ASSERT_TRUE(espera([&] { return jobs.servidos() == 1; }));
        EXPECT_EQ(jobs.ordem(), (std::vector<int>{-2}));  // no turn given
        EXPECT_TRUE(TVezImpressora::Canceladas());
        TVezImpressora::Permite();
    }
    EXPECT_FALSE(TVezImpressora::Canceladas());
    // The queue is usable again.
    Jobs jobs({QStringLiteral("fila-saida")});
    jobs.aguarda(0);
    ASSERT_TRUE(espera([&] { return jobs.servidos() == 1; }));
    EXPECT_EQ(jobs.ordem(), (std::vector<int>{0}));
}

}  // namespace
