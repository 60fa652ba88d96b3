-- Devices of the demo station SIMULADOR (run the station with ClientName=SIMULADOR),
-- meant for the simulators in tools/: the pre-label reader on COM4 and the serial scale
-- on COM3 (map COMn to pseudo-terminals with the setting devices/com_pattern), and a
-- second scale item on the network, 127.0.0.1:9201 (scalesim --tcp-listen 9201).
--
--   scalesim --pty                          frames STX + "E012345" + ETX: stability
--                                           character at 1, weight at 2..7, 3 decimals
--   readersim --pty --start '\x02' --stop '\r\n'

insert into varda_pcp.balanca (id_balanca, nome_modelo_balanca, rotina, forma_envio_peso,
                               posicao_inicio_seq_pesagem, tamanho_seq_pesagem) values
    (30, 'SIMULADOR', 'G', 0, null, null),
    (31, 'SIMULADOR SEQUENCIA', 'G', 1, 2, 3);

insert into varda_pcp.parametro_balanca (id_parametro_balanca, codigo_empresa, estacao, balanca, id_balanca,
    armazena_buffer, porta, sleep, caracter_estab, caracter_zerada, mascara_string_peso,
    utiliza_estabilizacao_balanca, utiliza_estabilizacao_balancao,
    tamanho_string, numero_decimais, inicio_string, fim_string, posicoes_peso, posicoes_estab,
    quantidade_verificacao_peso, variacao_verificacao_peso, bits_segundos, bits_dados, bits_parada,
    paridade, controle_fluxo, intervalo_peso,
    porta_leitor, tipo_leitor, string_inicio_leitor, string_fim_leitor, bits_segundos_leitor,
    bits_dados_leitor, bits_parada_leitor, paridade_leitor, controle_fluxo_leitor, enviar_feedback_leitor_serial,
    ativa_leitor_2, porta_leitor_2, tipo_leitor_2, string_inicio_leitor_2, string_fim_leitor_2,
    bits_segundos_leitor_2, bits_dados_leitor_2, bits_parada_leitor_2, paridade_leitor_2,
    controle_fluxo_leitor_2, env_feedback_leitor_serial_2,
    utiliza_leitor_ph, porta_leitor_ph, tipo_leitor_ph, bits_segundos_leitor_ph, bits_dados_leitor_ph,
    bits_parada_leitor_ph, paridade_leitor_ph, controle_fluxo_leitor_ph, string_inicio_leitor_ph,
    string_fim_leitor_ph, tamanho_medicao_ph, posicao_inicio_medicao_ph, numero_decimais_medicao_ph,
    usa_spool_impressao_etiqueta, terminal_sem_porta_serial, utiliza_rfid,
    equip_clas_confirmacao_auto, equip_clas_carc_ini_str, equip_clas_carc_fim_str, equip_clas_porta,
    equip_clas_bits_segundos, equip_clas_bits_dados, equip_clas_bits_parada, equip_clas_paridade,
    equip_clas_controle_fluxo, equip_clas_inicio_toucinho, equip_clas_tamanho_toucinho,
    equip_clas_inicio_lombo, equip_clas_tamanho_lombo, equip_clas_inicio_pcm, equip_clas_tamanho_pcm,
    trocar_prod_balanca_zerada, porta_impressora_1, porta_impressora_2, terminal_dif)
values (30, 1, 'SIMULADOR', 'SIMULADOR', 30,
    0, 'COM3', 50, 'E', 'Z', '000000',
    1, 1,
    6, 3, 2, 3, 2, 1,
    3, 0, 9600, 8, 1,
    'Nenhum', 'Nenhum', 0,
    'COM4', 'SERIAL', chr(2), chr(13) || chr(10), 9600,
    8, 1, 'Nenhum', 'Nenhum', 0,
    0, null, null, null, null,
    null, null, null, null,
    null, 0,
    0, null, null, null, null,
    null, null, null, null,
    null, null, null, null,
    0, 0, 0,
    0, null, null, null,
    null, null, null, null,
    null, null, null,
    null, null, null, null,
    0, null, null, 0);

-- Item 30: the default serial scale; item 31: the same scale model on the network, where
-- frames are cut from the stream: 7 characters after the start character.
insert into varda_pcp.parametro_balanca_item (id_parametro_balanca_item, id_parametro_balanca, item_balanca,
    id_balanca, padrao, porta, sleep, utiliza_estabilizacao_balanca, tamanho_string, numero_decimais,
    inicio_string, fim_string, posicoes_peso, posicoes_estab, caracter_estab, quantidade_verificacao_peso,
    bits_segundos, bits_dados, bits_parada, paridade, controle_fluxo,
    tamanho_buffer, comunicacao, ip, ip_porta, detectar_porta_serial, comando_leitura_balanca,
    protocolo_captura_peso) values
    (30, 30, 1, 30, 1, 'COM3', 50, 1, 6, 3, 2, 3, 2, 1, 'E', 3,
     9600, 8, 1, 'Nenhum', 'Nenhum',
     0, 'S', null, null, 0, 0, 0),
    (31, 30, 2, 30, 0, null, 50, 1, 6, 3, 2, 3, 2, 1, 'E', 3,
     null, null, null, null, null,
     7, 'I', '127.0.0.1', 9201, 0, 0, 0);

-- The SIMULADOR station prints its box labels on the virtual label printer that
-- scripts/run starts (tools/zebrasim on port 9100), a 203 dpi printer (the layouts' first template).
update varda_pcp.parametro_balanca set porta_impressora_1 = 'socket://127.0.0.1:9100', resolucao_impressora_zebra = 1
 where estacao = 'SIMULADOR';
