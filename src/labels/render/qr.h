#pragma once

#include <QByteArray>

#include <vector>

namespace erp::render {

// A QR Code (model 2) as the printer encodes a field in automatic input mode: the whole data
// in one character mode (numeric when it is all digits, alphanumeric when it is all of that
// set, bytes otherwise; mixing modes needs the field's own mixed-mode switch), the smallest
// version that holds it at the error correction level, the mask of the lowest penalty.
struct SimboloQr {
    int lado = 0;                        // modules per side, 0 when the data does not fit
    std::vector<unsigned char> modulos;  // lado * lado, 1 dark
    bool escuro(int l, int c) const { return modulos[size_t(l) * size_t(lado) + size_t(c)] != 0; }
};

// nivel: 'L', 'M', 'Q' or 'H'.
SimboloQr CodificaQr(const QByteArray& dados, char nivel);

}  // namespace erp::render
