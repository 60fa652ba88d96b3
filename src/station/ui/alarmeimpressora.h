#pragma once

#include "labels/pendentes.h"

#include <QFrame>
#include <QString>
#include <QStringList>

#include <vector>

class QLabel;
class QListWidget;
class QPushButton;

namespace erp::station {

// The station's printer alarm: one non-modal panel on the window, raised by the first
// label that does not come out, with the reason in words, a counter of the further
// failures, the owed labels and two buttons: "Reconhecer" (the operator has seen it; it
// stays, quieter, while labels are owed) and "Imprimir pendentes" (prints the owed labels
// now, the doubtful ones too). It is hidden while no alarm is raised and nothing is owed;
// it ends once the printer is back and owes nothing.
class TAlarmeImpressora : public QFrame {
    Q_OBJECT
public:
    explicit TAlarmeImpressora(QWidget* parent = nullptr);

    // A label that did not come out (the first raises the alarm, the others count).
    void Falha(const QString& porta, const QString& numeroCaixa, const QString& motivo);
    // The station's owed labels now, in box order.
    void DefinePendentes(const std::vector<erp::labels::EtiquetaPendente>& pendentes);
    // The printer's state (0 ok, 1 unknown, 2 fault).
    void EstadoImpressora(int nivel);
    void Reconhece();

    bool Ativo() const { return FAtivo; }
    bool Reconhecido() const { return FReconhecido; }
    // Failures after the one that raised the alarm.
    int FalhasSeguintes() const { return FFalhasSeguintes; }
    // Box numbers of the owed labels, in box order.
    const QStringList& Pendentes() const { return FNumeros; }
    QString Texto() const;

    QLabel* lblTexto = nullptr;
    QLabel* lblContador = nullptr;
    QListWidget* lstPendentes = nullptr;
    QPushButton* btnReconhecer = nullptr;
    QPushButton* btnImprimirPendentes = nullptr;

signals:
    void imprimirPendentes();
    // Raised, changed or ended (`ativo` false once it ends).
    void alarmeMudou(bool ativo, const QString& texto);

private:
    void Atualiza();
    void Encerra();

    bool FAtivo = false;
    bool FReconhecido = false;
    int FFalhasSeguintes = 0;
    int FNivel = -1;
    QString FMotivo;
    QStringList FNumeros;
    int FDuvidosas = 0;
};

}  // namespace erp::station
