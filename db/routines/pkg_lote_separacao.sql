create schema if not exists pkg_lote_separacao;

-- Lot label text. Format tokens: {DD} {MM} {AA} {AAAA} {PRODUTO} {SEQ} and
-- {SEQn} (sequence zero-filled to n digits); other characters are kept.
create or replace function pkg_lote_separacao.etiqueta_lote(
    p_data_lote timestamp, p_codigo_produto text, p_sequencia double precision, p_formato text)
returns text language plpgsql immutable as $$
declare
    v   text := coalesce(nullif(btrim(p_formato), ''), '{DD}{MM}{AA}-{PRODUTO}-{SEQ3}');
    n   text;
    seq text := coalesce(p_sequencia::bigint::text, '');
begin
    v := replace(v, '{AAAA}', coalesce(to_char(p_data_lote, 'YYYY'), ''));
    v := replace(v, '{AA}', coalesce(to_char(p_data_lote, 'YY'), ''));
    v := replace(v, '{MM}', coalesce(to_char(p_data_lote, 'MM'), ''));
    v := replace(v, '{DD}', coalesce(to_char(p_data_lote, 'DD'), ''));
    v := replace(v, '{PRODUTO}', coalesce(p_codigo_produto, ''));
    loop
        n := substring(v from '\{SEQ([0-9]+)\}');
        exit when n is null;
        v := replace(v, '{SEQ' || n || '}', lpad(seq, greatest(n::int, length(seq)), '0'));
    end loop;
    return replace(v, '{SEQ}', seq);
end;
$$;
