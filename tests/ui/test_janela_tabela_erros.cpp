// The station window's error table button opens the report preview modally and frees it
// when it closes.
#include "platform/db/database.h"
#include "platform/db/query.h"
#include "station/ui/producaoautomatizada.h"
#include "bancosuite.h"
#include "testdb.h"
#include "ui/preview.h"

#include <QApplication>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using namespace erp::station;  // the window moves into it

namespace {

TEST(JanelaTabelaErros, BotaoAbreOPreviewDoRelatorioELibera) {
    qputenv("ClientName", "ESTACAO01");
    erp::test::BancoDaSuite();
    {
        erp::db::Query q;
        q.setSql(QStringLiteral("select pkg_varda.set_empresa(1)"));
        q.execSql();
    }
    auto w = std::make_unique<TF_ProducaoAutomatizada>();
    w->show();
    EXPECT_EQ(w->btnTabelaErros->toolTip(), QStringLiteral("Tabela de Erros PLC/ERP"));

    QList<QStringList> vistos;
    QTimer fecha;
    fecha.setInterval(10);
    QObject::connect(&fecha, &QTimer::timeout, [&] {
        auto* p = qobject_cast<erp::ui::TF_Preview*>(QApplication::activeModalWidget());
        if (!p) return;
        vistos << QStringList{p->windowTitle(), QString::number(p->totalPaginas()),
                              p->parent() == w.get() ? QStringLiteral("dono") : QStringLiteral("outro")};
        p->btnSair->trigger();
    });
    fecha.start();
    // Twice: the window's second report reuses the logo it read the first time.
    w->btnTabelaErros->click();
    w->btnTabelaErros->click();
    fecha.stop();
    ASSERT_EQ(vistos.size(), 2);
    for (const QStringList& v : vistos)
        EXPECT_EQ(v, (QStringList{QStringLiteral("Visualização"), QStringLiteral("2"), QStringLiteral("dono")}));
    EXPECT_TRUE(w->findChildren<erp::ui::TF_Preview*>().isEmpty());
    EXPECT_FALSE(w->property("erp_logotipo_relatorio").value<QImage>().isNull());
    w->close();
    w.reset();
}

}  // namespace
