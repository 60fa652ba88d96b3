-- Turns a technical database message into the text shown to the user.
create schema if not exists pkg_erro;

create or replace function pkg_erro.mensagem_erro(p_mensagem text) returns text
language plpgsql stable as $$
declare
    v_msg   text;
    v_nome  text;
begin
    if p_mensagem is null or btrim(p_mensagem) = '' then
        return p_mensagem;
    end if;
    -- Only the first line counts; client libraries prefix it with the severity.
    v_msg := split_part(btrim(p_mensagem, E' \r\n\t'), E'\n', 1);
    v_msg := regexp_replace(v_msg, '^(ERRO|ERROR|FATAL|PANIC)(:|\s)\s*', '');
    v_msg := btrim(v_msg, E' \r');

    if v_msg ~* 'duplicate key value violates unique constraint|ORA-00001' then
        v_nome := substring(v_msg from '"([^"]+)"');
        return 'Registro já cadastrado.' || coalesce(' (' || v_nome || ')', '');
    elsif v_msg ~* 'null value in column "([^"]+)"' then
        v_nome := substring(v_msg from 'null value in column "([^"]+)"');
        return 'Campo obrigatório não informado: ' || upper(v_nome) || '.';
    elsif v_msg ~* 'violates foreign key constraint' and v_msg ~* '^update or delete' then
        return 'Registro não pode ser excluído ou alterado: existem registros dependentes.';
    elsif v_msg ~* 'violates foreign key constraint' then
        return 'Registro relacionado não encontrado.';
    elsif v_msg ~* 'violates check constraint' then
        return 'Valor inválido para o campo.';
    elsif v_msg ~* 'value too long for type' then
        return 'Valor maior que o tamanho permitido para o campo.';
    elsif v_msg ~* 'permission denied' then
        return 'Usuário sem permissão para esta operação.';
    elsif v_msg ~* 'could not connect|connection .*(closed|lost|refused)|server closed the connection' then
        return 'Falha na conexão com o banco de dados.';
    end if;
    -- The system's own messages are already user text.
    return v_msg;
end;
$$;
