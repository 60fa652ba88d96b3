SELECT id_pre_etiqueta, id_linha_producao FROM varda_pcp.pre_etiqueta
 WHERE id_alfa = :id_alfa