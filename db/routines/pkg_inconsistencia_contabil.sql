-- Inconsistencies found by an accounting posting wait in
-- varda_fis.inconsistencia_pendente (per session) until recorded.
create schema if not exists pkg_inconsistencia_contabil;

create or replace function pkg_inconsistencia_contabil.grava_inconsistencia() returns void
language plpgsql as $$
begin
    insert into varda_fis.inconsistencia_contabilizacao
        (codigo_empresa, data, chave, especie, documento, descricao_erro)
    select codigo_empresa, data, chave, especie, documento, descricao_erro
      from varda_fis.inconsistencia_pendente
     where pid = pg_backend_pid();
    delete from varda_fis.inconsistencia_pendente where pid = pg_backend_pid();
end;
$$;

create or replace function pkg_inconsistencia_contabil.zera_inconsistencia() returns void
language plpgsql as $$
begin
    delete from varda_fis.inconsistencia_pendente where pid = pg_backend_pid();
end;
$$;
