#pragma once

#include <QDate>
#include <QDialog>
#include <QString>

#include <memory>

class QLabel;
class QPagedPaintDevice;
class QStandardItemModel;
class QTableView;
class QToolButton;

namespace erp::db {
class Query;
}

namespace erp::ui {

// The accounting inconsistency window: the inconsistencies an accounting posting left in
// VARDA_FIS.INCONSISTENCIA_CONTABILIZACAO, with their printed list.
class TF_ProcessarContabilizacaoInconsistencia : public QDialog {
    Q_OBJECT
public:
    explicit TF_ProcessarContabilizacaoInconsistencia(QWidget* parent = nullptr);
    ~TF_ProcessarContabilizacaoInconsistencia() override;

    QToolButton* btnSair;
    QToolButton* btnImprime;
    QTableView* grdInconsistencia;
    QLabel* lblTotal;
    std::unique_ptr<erp::db::Query> Q_Inconsistencia;
    QStandardItemModel* DS_Inconsistencia;

    // Taken when the window is created, for the report header.
    QString NomeEmpresaRelatorio;
    QDate DataServidorRelatorio;

    // Reopens the list; returns the number of rows.
    int ReabreLista();
    int TotalLinhas() const;

    // "&Imprime": prints the list on the default printer at once. Without a default printer
    // raises erp::Erro with a message for the operator.
    void Imprime();
    // Lays the report out on `dispositivo` (pages are added as needed).
    void DesenhaRelatorio(QPagedPaintDevice& dispositivo) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace erp::ui
