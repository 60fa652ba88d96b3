#include "devices/parametrizacaoperiferico.h"
#include "devices/log.h"

#include "module/helpers.h"
#include "platform/db/query.h"
#include "module/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QtGlobal>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace erp::modulo;

namespace erp::devices {

namespace {

// NVL(PBI, P): Oracle keeps no empty strings, so an empty item text falls back as null did.
QString nvlTexto(const char* coluna) {
    // For "porta" this yields coalesce(nullif(pbi.porta, ''), p.porta) porta. The trailing alias
    // keeps the plain column name, which is the name the loader looks up.
    return QStringLiteral("coalesce(nullif(pbi.%1, ''), p.%1) %1").arg(QLatin1String(coluna));
}

// Only null falls back to the station's value. A 0 stored in the item is a real setting and wins
// over it.
QString nvlNumero(const char* coluna) {
    return QStringLiteral("coalesce(pbi.%1, p.%1) %1").arg(QLatin1String(coluna));
}

// itemInformado chooses the last condition of the query, and with it whether the parameter
// ITEM_BALANCA exists. Whoever binds the parameters has to decide by the same test.
QString sqlCarga(bool itemInformado) {
    // The loader finds these columns by name, so a renamed alias has to change there too. An entry
    // may hold several columns, as the entries are simply joined with commas. The prefix shows
    // where a value can come from: p is the station, pbi the scale item and b the scale model.
    QStringList colunas = {
        nvlNumero("armazena_buffer"),
        // The ERP's database keeps no empty texts: an empty text is null, and the default
        // applies to it as well.
        QStringLiteral("coalesce(nullif(b.nome_modelo_balanca, ''), p.balanca) nome_modelo_balanca"),
        QStringLiteral("coalesce(nullif(b.rotina, ''), 'G') rotina"),
        nvlTexto("porta"),
        nvlNumero("sleep"),
        nvlTexto("caracter_estab"),
        nvlTexto("caracter_zerada"),
        nvlTexto("mascara_string_peso"),
        nvlNumero("utiliza_estabilizacao_balanca"),
        QStringLiteral("p.utiliza_estabilizacao_balancao"),
        QStringLiteral("coalesce(pbi.tamanho_buffer, 0) tamanho_buffer"),
        nvlNumero("tamanho_string"),
        nvlNumero("numero_decimais"),
        nvlNumero("inicio_string"),
        nvlNumero("fim_string"),
        nvlNumero("posicoes_peso"),
        nvlNumero("posicoes_estab"),
        nvlNumero("quantidade_verificacao_peso"),
        nvlNumero("variacao_verificacao_peso"),
        nvlNumero("bits_segundos"),
        nvlNumero("bits_dados"),
        nvlNumero("bits_parada"),
        nvlTexto("paridade"),
        nvlTexto("controle_fluxo"),
        nvlNumero("intervalo_peso"),
        QStringLiteral("p.porta_leitor, p.tipo_leitor, p.string_inicio_leitor, p.string_fim_leitor,"
                       " p.bits_segundos_leitor, p.bits_dados_leitor, p.bits_parada_leitor, p.paridade_leitor,"
                       " p.controle_fluxo_leitor, p.enviar_feedback_leitor_serial"),
        QStringLiteral("coalesce(pbi.forma_envio_peso, b.forma_envio_peso) forma_envio_peso"),
        QStringLiteral("coalesce(pbi.posicao_inicio_seq_pesagem, b.posicao_inicio_seq_pesagem) "
                       "posicao_inicio_seq_pesagem"),
        QStringLiteral("coalesce(pbi.tamanho_seq_pesagem, b.tamanho_seq_pesagem) tamanho_seq_pesagem"),
        QStringLiteral("p.ativa_leitor_2, p.porta_leitor_2, p.tipo_leitor_2, p.string_inicio_leitor_2,"
                       " p.string_fim_leitor_2, p.bits_segundos_leitor_2, p.bits_dados_leitor_2,"
                       " p.bits_parada_leitor_2, p.paridade_leitor_2, p.controle_fluxo_leitor_2,"
                       " p.env_feedback_leitor_serial_2"),
        QStringLiteral("p.porta_leitor_ph, p.tipo_leitor_ph, p.bits_segundos_leitor_ph, p.bits_dados_leitor_ph,"
                       " p.bits_parada_leitor_ph, p.paridade_leitor_ph, p.controle_fluxo_leitor_ph,"
                       " p.utiliza_leitor_ph, p.string_inicio_leitor_ph, p.string_fim_leitor_ph,"
                       " p.tamanho_medicao_ph, p.posicao_inicio_medicao_ph, p.numero_decimais_medicao_ph"),
        QStringLiteral("p.usa_spool_impressao_etiqueta, p.terminal_sem_porta_serial, p.utiliza_rfid"),
        QStringLiteral("p.equip_clas_confirmacao_auto, p.equip_clas_carc_ini_str, p.equip_clas_carc_fim_str,"
                       " p.equip_clas_porta, p.equip_clas_bits_segundos, p.equip_clas_bits_dados,"
                       " p.equip_clas_bits_parada, p.equip_clas_paridade, p.equip_clas_controle_fluxo,"
                       " p.equip_clas_inicio_toucinho, p.equip_clas_tamanho_toucinho, p.equip_clas_inicio_lombo,"
                       " p.equip_clas_tamanho_lombo, p.equip_clas_inicio_pcm, p.equip_clas_tamanho_pcm"),
        QStringLiteral("pbi.comando_leitura_balanca, pbi.protocolo_captura_peso, p.trocar_prod_balanca_zerada"),
        QStringLiteral("p.porta_impressora_1, p.porta_impressora_2"),
        QStringLiteral("pbi.comunicacao, pbi.ip, pbi.ip_porta, p.terminal_dif, pbi.detectar_porta_serial"),
        QStringLiteral("pbi.id_parametro_balanca_item, p.id_parametro_balanca"),
    };
    // The left joins keep a station that has no scale item: its pbi columns are null and the
    // station's values apply. The model is reached through the item, so without an item its
    // columns are null as well, the routine becomes 'G' and the model name comes from p.balanca.
    QString sql = QStringLiteral("select ") + colunas.join(QStringLiteral(",\n       ")) +
                  QStringLiteral(
                      "\n  from varda_pcp.parametro_balanca p"
                      "\n  left join varda_pcp.parametro_balanca_item pbi"
                      "\n    on pbi.id_parametro_balanca = p.id_parametro_balanca"
                      "\n  left join varda_pcp.balanca b on b.id_balanca = pbi.id_balanca"
                      "\n where p.estacao = :NOME_ESTACAO"
                      "\n   and p.codigo_empresa = :CODIGO_EMPRESA");
    // An item asked for by id must exist, because the condition also discards the null row of the
    // left join, and an unknown id gives no row. Without an id the default item is taken. The
    // coalesce to 1 lets through a station without items and an item whose padrao is null, while a
    // station whose items all have padrao 0 gives no row.
    if (itemInformado)
        sql += QStringLiteral("\n   and pbi.id_parametro_balanca_item = :ITEM_BALANCA");
    else
        sql += QStringLiteral("\n   and coalesce(pbi.padrao, 1) = 1");
    return sql;
}

}  // namespace

// Gives callers outside this unit the same text that the loader runs. NOME_ESTACAO and
// CODIGO_EMPRESA are parameters in both forms, ITEM_BALANCA only when itemInformado is true.
QString SqlParametrizacaoPeriferico(bool itemInformado) {
    return sqlCarga(itemInformado);
}

// Case does not matter but spaces do, as the text is not trimmed. A text that matches none of the
// four names, the empty one included, gives ppEspaco, not ppNenhum.
TParidadePeriferico ParidadeDoTexto(const QString& texto) {
    const QString t = texto.toUpper();
    if (t == QLatin1String("NENHUM")) return ppNenhum;
    if (t == QLatin1String("PAR")) return ppPar;
    // This literal needs QStringLiteral: QLatin1String would take the UTF-8 bytes of the accented
    // letter as two separate characters and never match.
    if (t == QStringLiteral("ÍMPAR")) return ppImpar;
    if (t == QLatin1String("MARCA")) return ppMarca;
    return ppEspaco;
}

// The pattern covers the whole trimmed text and needs at least one digit: " com3 " becomes "COM3",
// while "com" and "/dev/ttyUSB0" keep their case. Capitals matter on Linux, where device paths are
// case-sensitive.
QString NomePortaDoTexto(const QString& texto) {
    static const QRegularExpression windows(QStringLiteral("^(COM|LPT)[0-9]+$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QString t = texto.trimmed();
    return windows.match(t).hasMatch() ? t.toUpper() : t;
}

// Unlike the parity, an empty or unknown text here means no flow control.
TControleFluxo ControleFluxoDoTexto(const QString& texto) {
    const QString t = texto.toUpper();
    if (t == QLatin1String("HARDWARE")) return cfHardware;
    if (t == QLatin1String("SOFTWARE")) return cfSoftware;
    return cfNenhum;
}

namespace {

// The typed reads of the row of a station's device parameters.
class TLinhaParametros {
public:
    explicit TLinhaParametros(const erp::db::Query& q) : FQ(q) {}
    QString texto(const char* c) const { return FQ.field(QLatin1String(c)).asString(); }
    QString maiusculo(const char* c) const { return texto(c).toUpper(); }
    // Port names: a Windows-style name ("com3") is compared in capitals, a device path or
    // name ("/dev/ttyUSB0", "ttyACM0") is used exactly as written.
    QString porta(const char* c) const { return NomePortaDoTexto(texto(c)); }
    int inteiro(const char* c) const { return int(FQ.field(QLatin1String(c)).asInteger()); }
    qint16 curto(const char* c) const { return qint16(FQ.field(QLatin1String(c)).asInteger()); }
    double real(const char* c) const { return FQ.field(QLatin1String(c)).asFloat(); }
    TParidadePeriferico paridade(const char* c) const { return ParidadeDoTexto(texto(c)); }
    TControleFluxo fluxo(const char* c) const { return ControleFluxoDoTexto(texto(c)); }

private:
    const erp::db::Query& FQ;
};

// The scale: its model, port, frame and weighing-sequence indicator.
void LeBalanca(const TLinhaParametros& l, TParametrizacaoPeriferico& r) {
    r.ArmazenaBuffer = l.inteiro("armazena_buffer") == 1;
    r.Balanca = l.maiusculo("nome_modelo_balanca");
    r.TipoRotinaBalanca = l.maiusculo("rotina");
    r.PortaComunicacao = l.porta("porta");
    r.TempoEspera = l.inteiro("sleep");
    r.CaracterEstab = l.texto("caracter_estab").left(1);
    r.CaracterOsc = l.texto("caracter_zerada").left(1);
    r.MascaraStringPeso = l.texto("mascara_string_peso");
    r.UtilizaEstabilizacaoBalanca = l.inteiro("utiliza_estabilizacao_balanca");
    r.UtilizaEstabilizacaoBalancao = l.inteiro("utiliza_estabilizacao_balancao");
    r.TamanhoBuffer = l.inteiro("tamanho_buffer");
    r.TamanhoString = l.inteiro("tamanho_string");
    r.NumeroDecimais = l.inteiro("numero_decimais");
    r.CaracterInicio = l.inteiro("inicio_string");
    r.CaracterFim = l.inteiro("fim_string");
    r.PosicoesInicioPeso = l.inteiro("posicoes_peso");
    r.PosicoesInicioEstab = l.inteiro("posicoes_estab");
    r.QuantidadeVerificacaoPeso = l.inteiro("quantidade_verificacao_peso");
    r.VariacaoVerificacaoPeso = l.inteiro("variacao_verificacao_peso");
    r.BitsSegundos = l.inteiro("bits_segundos");
    r.BitsDados = l.inteiro("bits_dados");
    r.BitsParada = l.real("bits_parada");
    r.Paridade = l.paridade("paridade");
    r.ControleFluxo = l.fluxo("controle_fluxo");
    r.IntervaloPeso = l.inteiro("intervalo_peso");
    r.FormaEnvioPeso = l.inteiro("forma_envio_peso");
    r.PosicaoInicioIndicadorPesagem = l.inteiro("posicao_inicio_seq_pesagem");
    r.TamanhoIndicadorPesagem = l.inteiro("tamanho_seq_pesagem");
}

// The pre-label readers, the first and the second.
void LeLeitores(const TLinhaParametros& l, TParametrizacaoPeriferico& r) {
    r.PortaComunicacaoLeitor = l.porta("porta_leitor");
    r.TipoLeitor = l.texto("tipo_leitor");
    r.StringInicioLeitor = l.texto("string_inicio_leitor");
    r.StringFimLeitor = l.texto("string_fim_leitor");
    r.BitsSegundosLeitor = l.inteiro("bits_segundos_leitor");
    r.BitsDadosLeitor = l.inteiro("bits_dados_leitor");
    r.BitsParadaLeitor = l.real("bits_parada_leitor");
    r.ParidadeLeitor = l.paridade("paridade_leitor");
    r.ControleFluxoLeitor = l.fluxo("controle_fluxo_leitor");
    r.EnviarFeedBackLeitorSerial = l.inteiro("enviar_feedback_leitor_serial");
    r.AtivaLeitor2 = l.inteiro("ativa_leitor_2");
    r.PortaComunicacaoLeitor2 = l.porta("porta_leitor_2");
    r.TipoLeitor2 = l.texto("tipo_leitor_2");
    r.StringInicioLeitor2 = l.texto("string_inicio_leitor_2");
    r.StringFimLeitor2 = l.texto("string_fim_leitor_2");
    r.BitsSegundosLeitor2 = l.inteiro("bits_segundos_leitor_2");
    r.BitsDadosLeitor2 = l.inteiro("bits_dados_leitor_2");
    r.BitsParadaLeitor2 = l.real("bits_parada_leitor_2");
    r.ParidadeLeitor2 = l.paridade("paridade_leitor_2");
    r.ControleFluxoLeitor2 = l.fluxo("controle_fluxo_leitor_2");
    r.EnviarFeedBackLeitorSerial2 = l.inteiro("env_feedback_leitor_serial_2");
}

// The pH reader.
void LeLeitorPH(const TLinhaParametros& l, TParametrizacaoPeriferico& r) {
    r.PortaComunicacaoLeitorPH = l.porta("porta_leitor_ph");
    r.TipoLeitorPH = l.texto("tipo_leitor_ph");
    r.BitsSegundosLeitorPH = l.inteiro("bits_segundos_leitor_ph");
    r.BitsDadosLeitorPH = l.inteiro("bits_dados_leitor_ph");
    r.BitsParadaLeitorPH = l.real("bits_parada_leitor_ph");
    r.ParidadeLeitorPH = l.paridade("paridade_leitor_ph");
    r.ControleFluxoLeitorPH = l.fluxo("controle_fluxo_leitor_ph");
    r.TerminalPossuiLeitorPH = l.inteiro("utiliza_leitor_ph");
    r.StringInicioLeitorPH = l.texto("string_inicio_leitor_ph");
    r.StringFimLeitorPH = l.texto("string_fim_leitor_ph");
    r.TamanhoMedicaoPH = l.inteiro("tamanho_medicao_ph");
    r.PosicaoInicioMedicaoPH = l.inteiro("posicao_inicio_medicao_ph");
    r.NumeroDecimaisMedicaoPH = l.inteiro("numero_decimais_medicao_ph");
}

// The carcass classification equipment.
void LeClassificacao(const TLinhaParametros& l, TParametrizacaoPeriferico& r) {
    r.EquipClasConfirmacaoAuto = l.inteiro("equip_clas_confirmacao_auto") == 1;
    r.EquipClasCarcIniStr = l.texto("equip_clas_carc_ini_str");
    r.EquipClasCarcFimStr = l.texto("equip_clas_carc_fim_str");
    r.EquipClasPortaComunicacao = l.porta("equip_clas_porta");
    r.EquipClasBitsSegundos = l.inteiro("equip_clas_bits_segundos");
    r.EquipClasBitsDados = l.inteiro("equip_clas_bits_dados");
    r.EquipClasBitsParada = l.inteiro("equip_clas_bits_parada");
    r.EquipClasParidade = l.paridade("equip_clas_paridade");
    r.EquipClasControleFluxo = l.fluxo("equip_clas_controle_fluxo");
    r.PosicaoInicialToucinho = l.curto("equip_clas_inicio_toucinho");
    r.TamanhoToucinho = l.curto("equip_clas_tamanho_toucinho");
    r.PosicaoInicialLombo = l.curto("equip_clas_inicio_lombo");
    r.TamanhoLombo = l.curto("equip_clas_tamanho_lombo");
    r.PosicaoCarneMagra = l.curto("equip_clas_inicio_pcm");
    r.TamanhoCarneMagra = l.curto("equip_clas_tamanho_pcm");
}

// The terminal, its printers, the scale item's protocol and network address, and the ids.
void LeEstacao(const TLinhaParametros& l, TParametrizacaoPeriferico& r) {
    r.UsaSpoolImpressaoEtiqueta = l.inteiro("usa_spool_impressao_etiqueta") == 1;
    r.TerminalSemPortaSerial = l.inteiro("terminal_sem_porta_serial");
    r.utilizaRFID = l.inteiro("utiliza_rfid");
    r.ComandoLeituraPrix = l.curto("comando_leitura_balanca");
    r.protocoloBalancaPrix = l.curto("protocolo_captura_peso");
    r.trocarProdBalancaZerada = l.curto("trocar_prod_balanca_zerada");
    r.protocoloCapturaPeso = l.curto("protocolo_captura_peso");
    r.portaImpressora1 = l.texto("porta_impressora_1");
    r.portaImpressora2 = l.texto("porta_impressora_2");
    r.balancaComunicacao = l.texto("comunicacao");
    r.balancaIP = l.texto("ip");
    r.balancaIpPorta = quint16(l.inteiro("ip_porta"));
    r.terminalDIF = l.curto("terminal_dif");
    r.detectar_porta_serial = l.curto("detectar_porta_serial");
    r.id_parametro_balanca_item = QVariant(l.real("id_parametro_balanca_item"));
    r.id_parametro_balanca = QVariant(l.real("id_parametro_balanca"));
}

}  // namespace

TParametrizacaoPeriferico CarregarParametrizacaoPeriferico(int codigoEmpresa, const QString& nomeEstacao,
                                                           int itemBalanca) {
    TParametrizacaoPeriferico r;
    erp::db::Query q(erp::db::aliasPadrao());
    q.setSql(sqlCarga(itemBalanca != 0));
    q.bindText(QStringLiteral("NOME_ESTACAO"), nomeEstacao);
    q.bindInteger(QStringLiteral("CODIGO_EMPRESA"), codigoEmpresa);
    if (itemBalanca != 0) q.bindInteger(QStringLiteral("ITEM_BALANCA"), itemBalanca);
    q.open();
    if (q.eof()) return r;

    const TLinhaParametros linha(q);
    r.Parametrizado = true;
    LeBalanca(linha, r);
    LeLeitores(linha, r);
    LeLeitorPH(linha, r);
    LeClassificacao(linha, r);
    LeEstacao(linha, r);
    return r;
}

// Reads text in the module's locale. With a decimal comma the dots are dropped as thousands marks
// first, so "1.234,5" becomes "1234,5" and gives 1234.5, but "12.5" gives 125. Text that still
// does not parse, the empty one included, returns padrao.
double TextoParaReal(const QString& texto, double padrao) {
    QLocale local = erp::modulo::LocaleModulo();
    // The option is set on a local copy, so other users of the module's locale are not affected.
    // With a decimal point, "1,234" is now refused and gives padrao instead of 1234.
    local.setNumberOptions(local.numberOptions() | QLocale::RejectGroupSeparator);
    QString t = texto;
    if (local.decimalPoint() == QLatin1String(",")) t.remove(u'.');
    bool ok = false;
    const double v = local.toDouble(t, &ok);
    return ok ? v : padrao;
}

// Keeps the digits 0 to 9 in their order and drops the rest, signs and decimal marks included:
// "AB-12,5" gives "125". The result is empty when the text has no digits.
QString SomenteNumeros(const QString& texto) {
    QString r;
    r.reserve(texto.size());
    // The explicit range leaves out digits of other scripts, which QChar::isDigit would accept.
    for (QChar c : texto)
        if (c >= u'0' && c <= u'9') r += c;
    return r;
}

}  // namespace erp::devices
