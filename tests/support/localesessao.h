#pragma once

// Fixed-format numbers (scale frames, reading strings, controller messages, grams) must
// read the same whatever the session's locale: suites run their tables under the C locale
// and under locales whose decimal separator is a comma and whose grouping is a point.
#include <QLocale>
#include <QString>

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace erp::test {

// The locales a table of fixed-format numbers runs under.
inline constexpr const char* kLocalesDeNumeros[] = {"C", "pt_BR.UTF-8", "de_DE.UTF-8"};

// Puts the C library's locale (every category) and Qt's default locale to `nome` for its
// scope and restores both as they were. A locale this machine lacks fails the test
// (scripts/deps generates them) instead of quietly running under the C locale.
class LocaleDaSessao {
public:
    explicit LocaleDaSessao(const char* nome) : qtAnterior_(QLocale()) {
        if (const char* atual = std::setlocale(LC_ALL, nullptr)) anterior_ = atual;
        ativo_ = std::setlocale(LC_ALL, nome) != nullptr;
        if (!ativo_) {
            ADD_FAILURE() << "locale " << nome << " missing on this machine (scripts/deps generates it)";
            return;
        }
        QLocale::setDefault(QLocale(QString::fromLatin1(nome).section(u'.', 0, 0)));
    }
    ~LocaleDaSessao() {
        std::setlocale(LC_ALL, anterior_.c_str());
        QLocale::setDefault(qtAnterior_);
    }
    LocaleDaSessao(const LocaleDaSessao&) = delete;
    LocaleDaSessao& operator=(const LocaleDaSessao&) = delete;
    bool ativo() const { return ativo_; }

private:
    std::string anterior_ = "C";
    QLocale qtAnterior_;
    bool ativo_ = false;
};

// Puts Qt's default locale to `local` for its scope and restores the one before (a test
// that changes the default must not leave it to the next test of its suite).
class LocaleQtDoTeste {
public:
    explicit LocaleQtDoTeste(const QLocale& local) : anterior_(QLocale()) { QLocale::setDefault(local); }
    ~LocaleQtDoTeste() { QLocale::setDefault(anterior_); }
    LocaleQtDoTeste(const LocaleQtDoTeste&) = delete;
    LocaleQtDoTeste& operator=(const LocaleQtDoTeste&) = delete;

private:
    QLocale anterior_;
};

}  // namespace erp::test
