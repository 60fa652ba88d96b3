-- Gross weight of a box: net weight plus the box packaging (the order's tare
-- when given, else the product packaging's weight) per volume, plus the
-- plastic wrap of each piece when the packaging uses it. Kilograms.
create or replace function varda_ven.peso_bruto_produto(
    p_sequencial_produto double precision,
    p_peso_liquido       double precision,
    p_pecas              double precision,
    p_volumes            double precision,
    p_tara_pedido        double precision) returns numeric
language plpgsql stable as $$
declare
    v_peso_embalagem  numeric;
    v_plastica        numeric;
    v_usa_plastica    numeric;
begin
    select e.peso, e.peso_embalagem_plastica, e.utiliza_embalagem_plastica
      into v_peso_embalagem, v_plastica, v_usa_plastica
      from varda_ven.produto p
      left join varda_ven.embalagem e on e.id_embalagem = p.id_embalagem
     where p.sequencial_produto = p_sequencial_produto::numeric;
    if not found then
        return null;
    end if;
    if coalesce(p_tara_pedido, 0) <> 0 then
        v_peso_embalagem := p_tara_pedido::numeric;
    end if;
    return round(coalesce(p_peso_liquido, 0)::numeric
         + coalesce(v_peso_embalagem, 0) * coalesce(p_volumes, 1)::numeric
         + case when coalesce(v_usa_plastica, 0) = 1
                then coalesce(v_plastica, 0) * coalesce(p_pecas, 0)::numeric
                else 0 end, 4);
end;
$$;

-- GS1 check digit (modulo 10) of a string of digits given without it: from the right, the
-- digits weigh 3, 1, 3, ...; the check digit takes their sum up to the next multiple of 10.
-- Serves GTIN-8/12/13/14, SSCC and GLN alike. Anything but digits raises.
create or replace function varda_ven.digito_gs1(p_digitos text) returns text
language plpgsql immutable strict as $$
declare
    v_soma integer := 0;
    v_n    integer := length(p_digitos);
begin
    if p_digitos !~ '^[0-9]+$' then
        raise exception 'Dígito verificador GS1: "%" não é uma sequência de dígitos', p_digitos;
    end if;
    for i in 1 .. v_n loop
        v_soma := v_soma + substr(p_digitos, v_n - i + 1, 1)::integer * case when i % 2 = 1 then 3 else 1 end;
    end loop;
    return ((10 - v_soma % 10) % 10)::text;
end;
$$;

-- A GTIN-8, GTIN-12, GTIN-13 or GTIN-14 with its check digit, as the 14 digits of AI (01):
-- right-justified with zeros. A wrong length, a character that is not a digit or a wrong
-- check digit raises (a label must not carry a code no scanner accepts); null gives null.
create or replace function varda_ven.gtin14(p_gtin text) returns text
language plpgsql immutable strict as $$
declare
    v text := btrim(p_gtin);
begin
    if v !~ '^[0-9]+$' or length(v) not in (8, 12, 13, 14) then
        raise exception 'GTIN inválido: "%" (8, 12, 13 ou 14 dígitos)', p_gtin;
    end if;
    if varda_ven.digito_gs1(left(v, -1)) <> right(v, 1) then
        raise exception 'GTIN inválido: "%" (dígito verificador % esperado)', p_gtin, varda_ven.digito_gs1(left(v, -1));
    end if;
    return lpad(v, 14, '0');
end;
$$;

-- The six digits of a GS1 measure AI (310n net weight in kg, 330n gross weight ...) for a
-- value with n decimals: the value cut (not rounded up: a label never declares more than the
-- box holds) to n decimals, without its point. A negative value or one beyond six digits
-- raises; null gives null.
create or replace function varda_ven.gs1_medida(p_valor numeric, p_decimais integer) returns text
language plpgsql immutable strict as $$
declare
    v numeric;
begin
    if p_decimais not between 0 and 5 then
        raise exception 'Medida GS1: % casas decimais (0 a 5)', p_decimais;
    end if;
    v := trunc(p_valor * power(10::numeric, p_decimais));
    -- the value itself, not its cut: -0.001 kg cuts to zero, and is no weight
    if p_valor < 0 or v > 999999 then
        raise exception 'Medida GS1: % não cabe em seis dígitos com % casas decimais', p_valor, p_decimais;
    end if;
    return lpad(v::bigint::text, 6, '0');
end;
$$;
