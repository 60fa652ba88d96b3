#include "producaoautomatizada.h"

TF_ProducaoAutomatizada* F_ProducaoAutomatizada = nullptr;

TF_ProducaoAutomatizada::TF_ProducaoAutomatizada(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Produção Automatizada"));
}

TF_ProducaoAutomatizada::~TF_ProducaoAutomatizada()
{
    if (F_ProducaoAutomatizada == this) F_ProducaoAutomatizada = nullptr;
}
