-- Settings of the station's login (a cluster-wide role: the settings follow the login into
-- every database, copies of this one included; other logins keep theirs).
--
-- jit off: the station's statements read a few index ranges each, box after box; the
-- planner's estimates for a table with years of history can pass jit_above_cost, and
-- compiling a statement then costs tens of milliseconds more than running it, on every
-- run (compiled code is not kept with a prepared statement's plan).
\if :{?app_user}
\else
\set app_user estacao
\endif

select format('alter role %I set jit = off', :'app_user')
\gexec
