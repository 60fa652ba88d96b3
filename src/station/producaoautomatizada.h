#pragma once

#include <QMainWindow>

// The automated production station window (placeholder until the full window lands).
class TF_ProducaoAutomatizada : public QMainWindow {
    Q_OBJECT
public:
    explicit TF_ProducaoAutomatizada(QWidget* parent = nullptr);
    ~TF_ProducaoAutomatizada() override;
};

extern TF_ProducaoAutomatizada* F_ProducaoAutomatizada;
