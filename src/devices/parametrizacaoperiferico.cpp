/*
 * Loads the settings of a station's scale, readers, classification equipment and printers from the
 * database into one record. The query starts from the station's row, lets a scale item override
 * many of its values and takes a few others from the scale model. The loader binds the station,
 * the company and optionally an item, opens the query and copies the first row column by column,
 * turning port, parity and flow control texts into their final form through converters that can
 * also be called alone. Two separate helpers at the end turn typed text into a number and strip it
 * to its digits.
 */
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

// An itemBalanca of 0 means that no particular item is asked for and the default one applies. The
// record is returned by value and keeps nothing of the query.
TParametrizacaoPeriferico CarregarParametrizacaoPeriferico(int codigoEmpresa, const QString& nomeEstacao,
                                                           int itemBalanca) {
    TParametrizacaoPeriferico r;
    erp::db::Query q(erp::db::aliasPadrao());
    q.setSql(sqlCarga(itemBalanca != 0));
    q.bindText(QStringLiteral("NOME_ESTACAO"), nomeEstacao);
    q.bindInteger(QStringLiteral("CODIGO_EMPRESA"), codigoEmpresa);
    // Bound under the same condition that put the parameter into the text above.
    if (itemBalanca != 0) q.bindInteger(QStringLiteral("ITEM_BALANCA"), itemBalanca);
    q.open();
    // With no matching row the record goes back as constructed, before Parametrizado is set, so
    // callers should look at that flag before using the other fields. When there is a row, only
    // the first is read.
    if (q.eof()) return r;

    // These short readers work on the current row of q and take the column names of sqlCarga. The
    // port, parity and flow readers all pass through texto, so their converters see the stored
    // text.
    auto texto = [&](const char* c) { return q.field(QLatin1String(c)).asString(); };
    auto maiusculo = [&](const char* c) { return texto(c).toUpper(); };
    // Port names: a Windows-style name ("com3") is compared in capitals, a device path or
    // name ("/dev/ttyUSB0", "ttyACM0") is used exactly as written.
    auto porta = [&](const char* c) { return NomePortaDoTexto(texto(c)); };
    auto inteiro = [&](const char* c) { return int(q.field(QLatin1String(c)).asInteger()); };
    // A qint16 holds values up to 32767, so this reader is only for small codes, positions and
    // lengths.
    auto curto = [&](const char* c) { return qint16(q.field(QLatin1String(c)).asInteger()); };
    auto real = [&](const char* c) { return q.field(QLatin1String(c)).asFloat(); };
    auto paridade = [&](const char* c) { return ParidadeDoTexto(texto(c)); };
    auto fluxo = [&](const char* c) { return ControleFluxoDoTexto(texto(c)); };

    r.Parametrizado = true;
    // Only the value 1 turns the flag on; any other number reads as off.
    r.ArmazenaBuffer = inteiro("armazena_buffer") == 1;
    // Model and routine are kept in capitals, so code that compares them has to use capitals too.
    r.Balanca = maiusculo("nome_modelo_balanca");
    r.TipoRotinaBalanca = maiusculo("rotina");
    r.PortaComunicacao = porta("porta");
    r.TempoEspera = inteiro("sleep");
    // At most one character is kept: "ST" gives "S", and an empty text stays empty.
    r.CaracterEstab = texto("caracter_estab").left(1);
    r.CaracterOsc = texto("caracter_zerada").left(1);
    r.MascaraStringPeso = texto("mascara_string_peso");
    // The two columns differ by one letter and in their source: the first can be overridden by the
    // scale item, the second belongs to the station alone.
    r.UtilizaEstabilizacaoBalanca = inteiro("utiliza_estabilizacao_balanca");
    r.UtilizaEstabilizacaoBalancao = inteiro("utiliza_estabilizacao_balancao");
    // The buffer size comes from the item alone. It is 0 when the item leaves it null or there is
    // no item, and the station's row is not consulted.
    r.TamanhoBuffer = inteiro("tamanho_buffer");
    r.TamanhoString = inteiro("tamanho_string");
    r.NumeroDecimais = inteiro("numero_decimais");
    r.CaracterInicio = inteiro("inicio_string");
    r.CaracterFim = inteiro("fim_string");
    r.PosicoesInicioPeso = inteiro("posicoes_peso");
    r.PosicoesInicioEstab = inteiro("posicoes_estab");
    r.QuantidadeVerificacaoPeso = inteiro("quantidade_verificacao_peso");
    r.VariacaoVerificacaoPeso = inteiro("variacao_verificacao_peso");
    r.BitsSegundos = inteiro("bits_segundos");
    r.BitsDados = inteiro("bits_dados");
    // Read as a real number because a serial line can use 1.5 stop bits, which an integer would
    // cut to 1.
    r.BitsParada = real("bits_parada");
    r.Paridade = paridade("paridade");
    r.ControleFluxo = fluxo("controle_fluxo");
    r.IntervaloPeso = inteiro("intervalo_peso");
    // The reader settings come from the station's row only, so choosing another scale item leaves
    // them unchanged.
    r.PortaComunicacaoLeitor = porta("porta_leitor");
    r.TipoLeitor = texto("tipo_leitor");
    r.StringInicioLeitor = texto("string_inicio_leitor");
    r.StringFimLeitor = texto("string_fim_leitor");
    r.BitsSegundosLeitor = inteiro("bits_segundos_leitor");
    r.BitsDadosLeitor = inteiro("bits_dados_leitor");
    r.BitsParadaLeitor = real("bits_parada_leitor");
    r.ParidadeLeitor = paridade("paridade_leitor");
    r.ControleFluxoLeitor = fluxo("controle_fluxo_leitor");
    r.EnviarFeedBackLeitorSerial = inteiro("enviar_feedback_leitor_serial");
    // This value and the next two fall back to the scale model instead of the station when the
    // item leaves them null.
    r.FormaEnvioPeso = inteiro("forma_envio_peso");
    r.PosicaoInicioIndicadorPesagem = inteiro("posicao_inicio_seq_pesagem");
    r.TamanhoIndicadorPesagem = inteiro("tamanho_seq_pesagem");
    r.AtivaLeitor2 = inteiro("ativa_leitor_2");
    r.PortaComunicacaoLeitor2 = porta("porta_leitor_2");
    r.TipoLeitor2 = texto("tipo_leitor_2");
    r.StringInicioLeitor2 = texto("string_inicio_leitor_2");
    r.StringFimLeitor2 = texto("string_fim_leitor_2");
    r.BitsSegundosLeitor2 = inteiro("bits_segundos_leitor_2");
    r.BitsDadosLeitor2 = inteiro("bits_dados_leitor_2");
    r.BitsParadaLeitor2 = real("bits_parada_leitor_2");
    r.ParidadeLeitor2 = paridade("paridade_leitor_2");
    r.ControleFluxoLeitor2 = fluxo("controle_fluxo_leitor_2");
    // The column name is shortened to env_ here, unlike that of the first reader.
    r.EnviarFeedBackLeitorSerial2 = inteiro("env_feedback_leitor_serial_2");
    r.PortaComunicacaoLeitorPH = porta("porta_leitor_ph");
    r.TipoLeitorPH = texto("tipo_leitor_ph");
    r.BitsSegundosLeitorPH = inteiro("bits_segundos_leitor_ph");
    r.BitsDadosLeitorPH = inteiro("bits_dados_leitor_ph");
    r.BitsParadaLeitorPH = real("bits_parada_leitor_ph");
    r.ParidadeLeitorPH = paridade("paridade_leitor_ph");
    r.ControleFluxoLeitorPH = fluxo("controle_fluxo_leitor_ph");
    r.TerminalPossuiLeitorPH = inteiro("utiliza_leitor_ph");
    r.StringInicioLeitorPH = texto("string_inicio_leitor_ph");
    r.StringFimLeitorPH = texto("string_fim_leitor_ph");
    r.TamanhoMedicaoPH = inteiro("tamanho_medicao_ph");
    r.PosicaoInicioMedicaoPH = inteiro("posicao_inicio_medicao_ph");
    r.NumeroDecimaisMedicaoPH = inteiro("numero_decimais_medicao_ph");
    r.UsaSpoolImpressaoEtiqueta = inteiro("usa_spool_impressao_etiqueta") == 1;
    r.TerminalSemPortaSerial = inteiro("terminal_sem_porta_serial");
    r.utilizaRFID = inteiro("utiliza_rfid");
    r.EquipClasConfirmacaoAuto = inteiro("equip_clas_confirmacao_auto") == 1;
    r.EquipClasCarcIniStr = texto("equip_clas_carc_ini_str");
    r.EquipClasCarcFimStr = texto("equip_clas_carc_fim_str");
    r.EquipClasPortaComunicacao = porta("equip_clas_porta");
    r.EquipClasBitsSegundos = inteiro("equip_clas_bits_segundos");
    r.EquipClasBitsDados = inteiro("equip_clas_bits_dados");
    r.EquipClasBitsParada = inteiro("equip_clas_bits_parada");
    r.EquipClasParidade = paridade("equip_clas_paridade");
    r.EquipClasControleFluxo = fluxo("equip_clas_controle_fluxo");
    r.PosicaoInicialToucinho = curto("equip_clas_inicio_toucinho");
    r.TamanhoToucinho = curto("equip_clas_tamanho_toucinho");
    r.PosicaoInicialLombo = curto("equip_clas_inicio_lombo");
    r.TamanhoLombo = curto("equip_clas_tamanho_lombo");
    r.PosicaoCarneMagra = curto("equip_clas_inicio_pcm");
    r.TamanhoCarneMagra = curto("equip_clas_tamanho_pcm");
    // The reading command and the capture protocol exist only in the item and have no fallback in
    // the query.
    r.ComandoLeituraPrix = curto("comando_leitura_balanca");
    r.protocoloBalancaPrix = curto("protocolo_captura_peso");
    r.trocarProdBalancaZerada = curto("trocar_prod_balanca_zerada");
    r.protocoloCapturaPeso = curto("protocolo_captura_peso");
    // Printer ports do not go through NomePortaDoTexto: spaces and case stay as stored.
    r.portaImpressora1 = texto("porta_impressora_1");
    r.portaImpressora2 = texto("porta_impressora_2");
    r.balancaComunicacao = texto("comunicacao");
    r.balancaIP = texto("ip");
    // quint16 covers the whole TCP port range, 0 to 65535, where a qint16 would end at 32767.
    r.balancaIpPorta = quint16(q.field(QStringLiteral("ip_porta")).asInteger());
    r.terminalDIF = curto("terminal_dif");
    r.detectar_porta_serial = curto("detectar_porta_serial");
    r.id_parametro_balanca_item = QVariant(real("id_parametro_balanca_item"));
    r.id_parametro_balanca = QVariant(real("id_parametro_balanca"));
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
