select "a:b" -- :c
 from t /* :d /* :e */ */ where f = :f