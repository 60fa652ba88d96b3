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
