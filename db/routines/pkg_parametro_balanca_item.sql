create schema if not exists pkg_parametro_balanca_item;

-- Stores the serial port on which the station found its scale. A Windows-style name
-- ("com3") is stored in capitals; a device path or name ("/dev/ttyUSB0", "ttyACM0")
-- exactly as given, since its letter case is part of it.
create or replace function pkg_parametro_balanca_item.setar_porta_serial_balanca(
    p_id_parametro_balanca_item double precision, p_porta text) returns void
language plpgsql as $$
declare
    v_porta text := case when btrim(p_porta) ~* '^(com|lpt)[0-9]+$' then upper(btrim(p_porta)) else btrim(p_porta) end;
begin
    if p_porta is null or btrim(p_porta) = '' then
        raise exception 'Porta serial não informada';
    end if;
    update varda_pcp.parametro_balanca_item
       set porta = v_porta,
           porta_serial_detectada = v_porta,
           data_deteccao_porta = localtimestamp(0)
     where id_parametro_balanca_item = p_id_parametro_balanca_item::numeric;
    if not found then
        raise exception 'Item de balança % não cadastrado', p_id_parametro_balanca_item::numeric;
    end if;
end;
$$;
