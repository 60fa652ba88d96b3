create schema if not exists pkg_conta_corrente_lote;

-- Posts one movement of a box to the lot current account.
create or replace function pkg_conta_corrente_lote.incluir(
    p_id_lote_entrada     double precision,
    p_id_lote_abate       double precision,
    p_id_recepcao         double precision,
    p_id_pallet           double precision,
    p_id_ordem_venda      double precision,
    p_id_nota_fiscal      double precision,
    p_sequencial_produto  double precision,
    p_codigo_almoxarifado double precision,
    p_numero_caixa        text,
    p_data_movimento      timestamp,
    p_peso                double precision,
    p_id_documento        double precision,
    p_tipo_movimento      double precision,
    p_especie_movimento   text,
    p_observacao          text,
    p_entrada_saida       text,
    p_quantidade          double precision) returns numeric
language plpgsql as $$
declare
    v_id numeric;
begin
    if p_entrada_saida is null or upper(p_entrada_saida) not in ('E', 'S') then
        raise exception 'Tipo de lançamento da conta corrente de lote inválido: %', coalesce(p_entrada_saida, '<nulo>');
    end if;
    insert into varda_pcp.conta_corrente_lote
        (id_lote_entrada, id_lote_abate, id_recepcao, id_pallet, id_ordem_venda, id_nota_fiscal,
         sequencial_produto, codigo_almoxarifado, numero_caixa, data_movimento, peso, id_documento,
         tipo_movimento, especie_movimento, observacao, entrada_saida, quantidade)
    values
        (p_id_lote_entrada::numeric, p_id_lote_abate::numeric, p_id_recepcao::numeric, p_id_pallet::numeric,
         p_id_ordem_venda::numeric, p_id_nota_fiscal::numeric, p_sequencial_produto::numeric,
         p_codigo_almoxarifado::numeric, p_numero_caixa, p_data_movimento, p_peso::numeric,
         p_id_documento::numeric, p_tipo_movimento::numeric, p_especie_movimento, p_observacao,
         upper(p_entrada_saida), p_quantidade::numeric)
    returning id_conta_corrente_lote into v_id;
    return v_id;
end;
$$;
