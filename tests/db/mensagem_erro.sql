-- User text derived from technical messages, also from errors really raised.
do $$
declare
    caso record;
    v    text;
begin
    for caso in select * from (values
            ('ERROR:  duplicate key value violates unique constraint "produto_pkey"' || chr(10) || 'DETAIL:  Key (sequencial_produto)=(1) already exists.',
             'Registro já cadastrado. (produto_pkey)'),
            ('ORA-00001: unique constraint (VARDA.PK) violated', 'Registro já cadastrado.'),
            ('ERROR:  null value in column "numero_caixa" of relation "lote_entrada" violates not-null constraint',
             'Campo obrigatório não informado: NUMERO_CAIXA.'),
            ('insert or update on table "produto" violates foreign key constraint "produto_id_embalagem_fkey"',
             'Registro relacionado não encontrado.'),
            ('update or delete on table "produto" violates foreign key constraint "x" on table "y"',
             'Registro não pode ser excluído ou alterado: existem registros dependentes.'),
            ('ERROR:  Senha do papel VARDA_USER inválida' || chr(10) || 'CONTEXT:  PL/pgSQL function',
             'Senha do papel VARDA_USER inválida'),
            ('Sequence VARDA_PCP.SQ_X não existe!', 'Sequence VARDA_PCP.SQ_X não existe!'),
            ('', '')) as t(tecnica, esperada)
    loop
        v := pkg_erro.mensagem_erro(caso.tecnica);
        assert v = caso.esperada, format('mensagem_erro(%L) = %L', caso.tecnica, v);
    end loop;
    assert pkg_erro.mensagem_erro(null) is null;

    begin
        insert into varda_ven.produto (sequencial_produto, codigo_produto) values (1, 'DUP');
        raise exception 'duplicate accepted';
    exception when unique_violation then
        assert pkg_erro.mensagem_erro(sqlerrm) like 'Registro já cadastrado.%', pkg_erro.mensagem_erro(sqlerrm);
    end;
    begin
        insert into varda_ven.produto (sequencial_produto, codigo_produto, id_embalagem) values (77, 'X77', 999);
        raise exception 'dangling packaging accepted';
    exception when foreign_key_violation then
        assert pkg_erro.mensagem_erro(sqlerrm) = 'Registro relacionado não encontrado.', pkg_erro.mensagem_erro(sqlerrm);
    end;
end;
$$;
