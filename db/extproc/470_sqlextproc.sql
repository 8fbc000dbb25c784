-- The traffic and string functions of libsqlextproc, C functions in the server.
-- Applied by the cluster owner (a superuser; a deployment's DBA): only a superuser may
-- declare C functions. EXECUTE goes to the project role (psql variable u), never to PUBLIC.
-- Every function may be called with null arguments (it answers NULL and tells why through
-- geterrorstring() in the same session); each session keeps its own error text.
CREATE OR REPLACE FUNCTION public.cv_erlangb_gos(circuits integer, offered double precision) RETURNS double precision
    AS 'libsqlextproc', 'cv_erlangb_gos'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_erlangb_gos(integer, double precision) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_erlangb_gos(integer, double precision) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_erlangb_circuits(gos double precision, offered double precision) RETURNS integer
    AS 'libsqlextproc', 'cv_erlangb_circuits'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_erlangb_circuits(double precision, double precision) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_erlangb_circuits(double precision, double precision) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_erlangb_traffic(circuits integer, gos double precision) RETURNS double precision
    AS 'libsqlextproc', 'cv_erlangb_traffic'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_erlangb_traffic(integer, double precision) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_erlangb_traffic(integer, double precision) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_erlangb_capacity(circuits integer, gos double precision) RETURNS double precision
    AS 'libsqlextproc', 'cv_erlangb_capacity'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_erlangb_capacity(integer, double precision) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_erlangb_capacity(integer, double precision) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_poisson_gos(circuits integer, offered double precision) RETURNS double precision
    AS 'libsqlextproc', 'cv_poisson_gos'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_poisson_gos(integer, double precision) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_poisson_gos(integer, double precision) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_poisson_circuits(gos double precision, offered double precision) RETURNS integer
    AS 'libsqlextproc', 'cv_poisson_circuits'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_poisson_circuits(double precision, double precision) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_poisson_circuits(double precision, double precision) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_poisson_traffic(circuits integer, gos double precision) RETURNS double precision
    AS 'libsqlextproc', 'cv_poisson_traffic'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_poisson_traffic(integer, double precision) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_poisson_traffic(integer, double precision) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_poisson_capacity(circuits integer, gos double precision) RETURNS double precision
    AS 'libsqlextproc', 'cv_poisson_capacity'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_poisson_capacity(integer, double precision) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_poisson_capacity(integer, double precision) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_erlangb_gos_c(circuits integer, carried double precision) RETURNS double precision
    AS 'libsqlextproc', 'cv_erlangb_gos_c'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_erlangb_gos_c(integer, double precision) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_erlangb_gos_c(integer, double precision) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_erlangb_offered_c(circuits integer, carried double precision) RETURNS double precision
    AS 'libsqlextproc', 'cv_erlangb_offered_c'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_erlangb_offered_c(integer, double precision) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_erlangb_offered_c(integer, double precision) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_erlangb_required_c(circuits integer, carried double precision, gos double precision) RETURNS integer
    AS 'libsqlextproc', 'cv_erlangb_required_c'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_erlangb_required_c(integer, double precision, double precision) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_erlangb_required_c(integer, double precision, double precision) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_poisson_gos_c(circuits integer, carried double precision) RETURNS double precision
    AS 'libsqlextproc', 'cv_poisson_gos_c'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_poisson_gos_c(integer, double precision) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_poisson_gos_c(integer, double precision) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_poisson_offered_c(circuits integer, carried double precision) RETURNS double precision
    AS 'libsqlextproc', 'cv_poisson_offered_c'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_poisson_offered_c(integer, double precision) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_poisson_offered_c(integer, double precision) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_poisson_required_c(circuits integer, carried double precision, gos double precision) RETURNS integer
    AS 'libsqlextproc', 'cv_poisson_required_c'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_poisson_required_c(integer, double precision, double precision) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_poisson_required_c(integer, double precision, double precision) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_erlangc_delay_all(n integer, a double precision, t1 double precision, t2 double precision) RETURNS double precision
    AS 'libsqlextproc', 'cv_erlangc_delay_all'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_erlangc_delay_all(integer, double precision, double precision, double precision) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_erlangc_delay_all(integer, double precision, double precision, double precision) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_erlangc_delay_delayed(n integer, a double precision, t1 double precision, t2 double precision) RETURNS double precision
    AS 'libsqlextproc', 'cv_erlangc_delay_delayed'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_erlangc_delay_delayed(integer, double precision, double precision, double precision) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_erlangc_delay_delayed(integer, double precision, double precision, double precision) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_erlangc_delay_paccept(n integer, a double precision, t1 double precision, t2 double precision) RETURNS double precision
    AS 'libsqlextproc', 'cv_erlangc_delay_paccept'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_erlangc_delay_paccept(integer, double precision, double precision, double precision) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_erlangc_delay_paccept(integer, double precision, double precision, double precision) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_erlangc_delay_punaccept(n integer, a double precision, t1 double precision, t2 double precision) RETURNS double precision
    AS 'libsqlextproc', 'cv_erlangc_delay_punaccept'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_erlangc_delay_punaccept(integer, double precision, double precision, double precision) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_erlangc_delay_punaccept(integer, double precision, double precision, double precision) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_erlangc_offered(n integer, a double precision, t1 double precision, t2 double precision) RETURNS double precision
    AS 'libsqlextproc', 'cv_erlangc_offered'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_erlangc_offered(integer, double precision, double precision, double precision) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_erlangc_offered(integer, double precision, double precision, double precision) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_erlangc_carried(n integer, a double precision, t1 double precision, t2 double precision) RETURNS double precision
    AS 'libsqlextproc', 'cv_erlangc_carried'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_erlangc_carried(integer, double precision, double precision, double precision) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_erlangc_carried(integer, double precision, double precision, double precision) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_erlangc_circuits(acar double precision, pt double precision, t1 double precision, t2 double precision) RETURNS integer
    AS 'libsqlextproc', 'cv_erlangc_circuits'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_erlangc_circuits(double precision, double precision, double precision, double precision) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_erlangc_circuits(double precision, double precision, double precision, double precision) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_engset_gos(servers integer, sources integer, traffic double precision) RETURNS double precision
    AS 'libsqlextproc', 'cv_engset_gos'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_engset_gos(integer, integer, double precision) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_engset_gos(integer, integer, double precision) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_binomial_gos(servers integer, sources integer, traffic double precision) RETURNS double precision
    AS 'libsqlextproc', 'cv_binomial_gos'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_binomial_gos(integer, integer, double precision) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_binomial_gos(integer, integer, double precision) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_kaufman_check(traffic1 double precision DEFAULT NULL, class1 integer DEFAULT NULL, traffic2 double precision DEFAULT NULL, class2 integer DEFAULT NULL, traffic3 double precision DEFAULT NULL, class3 integer DEFAULT NULL, traffic4 double precision DEFAULT NULL, class4 integer DEFAULT NULL, traffic5 double precision DEFAULT NULL, class5 integer DEFAULT NULL, traffic6 double precision DEFAULT NULL, class6 integer DEFAULT NULL, traffic7 double precision DEFAULT NULL, class7 integer DEFAULT NULL, traffic8 double precision DEFAULT NULL, class8 integer DEFAULT NULL, traffic9 double precision DEFAULT NULL, class9 integer DEFAULT NULL, traffic10 double precision DEFAULT NULL, class10 integer DEFAULT NULL, traffic11 double precision DEFAULT NULL, class11 integer DEFAULT NULL, traffic12 double precision DEFAULT NULL, class12 integer DEFAULT NULL) RETURNS integer
    AS 'libsqlextproc', 'cv_kaufman_check'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_kaufman_check(double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_kaufman_check(double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_kaufman_allc(p double precision, traffic1 double precision DEFAULT NULL, class1 integer DEFAULT NULL, traffic2 double precision DEFAULT NULL, class2 integer DEFAULT NULL, traffic3 double precision DEFAULT NULL, class3 integer DEFAULT NULL, traffic4 double precision DEFAULT NULL, class4 integer DEFAULT NULL, traffic5 double precision DEFAULT NULL, class5 integer DEFAULT NULL, traffic6 double precision DEFAULT NULL, class6 integer DEFAULT NULL, traffic7 double precision DEFAULT NULL, class7 integer DEFAULT NULL, traffic8 double precision DEFAULT NULL, class8 integer DEFAULT NULL, traffic9 double precision DEFAULT NULL, class9 integer DEFAULT NULL, traffic10 double precision DEFAULT NULL, class10 integer DEFAULT NULL, traffic11 double precision DEFAULT NULL, class11 integer DEFAULT NULL, traffic12 double precision DEFAULT NULL, class12 integer DEFAULT NULL) RETURNS integer
    AS 'libsqlextproc', 'cv_kaufman_allC'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_kaufman_allc(double precision, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_kaufman_allc(double precision, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_kaufman_minc(idx integer, p double precision, traffic1 double precision DEFAULT NULL, class1 integer DEFAULT NULL, traffic2 double precision DEFAULT NULL, class2 integer DEFAULT NULL, traffic3 double precision DEFAULT NULL, class3 integer DEFAULT NULL, traffic4 double precision DEFAULT NULL, class4 integer DEFAULT NULL, traffic5 double precision DEFAULT NULL, class5 integer DEFAULT NULL, traffic6 double precision DEFAULT NULL, class6 integer DEFAULT NULL, traffic7 double precision DEFAULT NULL, class7 integer DEFAULT NULL, traffic8 double precision DEFAULT NULL, class8 integer DEFAULT NULL, traffic9 double precision DEFAULT NULL, class9 integer DEFAULT NULL, traffic10 double precision DEFAULT NULL, class10 integer DEFAULT NULL, traffic11 double precision DEFAULT NULL, class11 integer DEFAULT NULL, traffic12 double precision DEFAULT NULL, class12 integer DEFAULT NULL) RETURNS integer
    AS 'libsqlextproc', 'cv_kaufman_minC'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_kaufman_minc(integer, double precision, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_kaufman_minc(integer, double precision, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_kaufman_pb(idx integer, c integer, traffic1 double precision DEFAULT NULL, class1 integer DEFAULT NULL, traffic2 double precision DEFAULT NULL, class2 integer DEFAULT NULL, traffic3 double precision DEFAULT NULL, class3 integer DEFAULT NULL, traffic4 double precision DEFAULT NULL, class4 integer DEFAULT NULL, traffic5 double precision DEFAULT NULL, class5 integer DEFAULT NULL, traffic6 double precision DEFAULT NULL, class6 integer DEFAULT NULL, traffic7 double precision DEFAULT NULL, class7 integer DEFAULT NULL, traffic8 double precision DEFAULT NULL, class8 integer DEFAULT NULL, traffic9 double precision DEFAULT NULL, class9 integer DEFAULT NULL, traffic10 double precision DEFAULT NULL, class10 integer DEFAULT NULL, traffic11 double precision DEFAULT NULL, class11 integer DEFAULT NULL, traffic12 double precision DEFAULT NULL, class12 integer DEFAULT NULL) RETURNS double precision
    AS 'libsqlextproc', 'cv_kaufman_PB'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_kaufman_pb(integer, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_kaufman_pb(integer, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_kaufman_maxpb(c integer, traffic1 double precision DEFAULT NULL, class1 integer DEFAULT NULL, traffic2 double precision DEFAULT NULL, class2 integer DEFAULT NULL, traffic3 double precision DEFAULT NULL, class3 integer DEFAULT NULL, traffic4 double precision DEFAULT NULL, class4 integer DEFAULT NULL, traffic5 double precision DEFAULT NULL, class5 integer DEFAULT NULL, traffic6 double precision DEFAULT NULL, class6 integer DEFAULT NULL, traffic7 double precision DEFAULT NULL, class7 integer DEFAULT NULL, traffic8 double precision DEFAULT NULL, class8 integer DEFAULT NULL, traffic9 double precision DEFAULT NULL, class9 integer DEFAULT NULL, traffic10 double precision DEFAULT NULL, class10 integer DEFAULT NULL, traffic11 double precision DEFAULT NULL, class11 integer DEFAULT NULL, traffic12 double precision DEFAULT NULL, class12 integer DEFAULT NULL) RETURNS double precision
    AS 'libsqlextproc', 'cv_kaufman_maxPB'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_kaufman_maxpb(integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_kaufman_maxpb(integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer, double precision, integer) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_string_reverse(input text) RETURNS text
    AS 'libsqlextproc', 'cv_string_reverse'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_string_reverse(text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_string_reverse(text) TO :"u";

CREATE OR REPLACE FUNCTION public.cv_string_tokenize(input text, token text, pos integer, merge integer) RETURNS text
    AS 'libsqlextproc', 'cv_string_tokenize'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.cv_string_tokenize(text, text, integer, integer) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.cv_string_tokenize(text, text, integer, integer) TO :"u";

CREATE OR REPLACE FUNCTION public.matchesre(t text, pattern text, start integer) RETURNS integer
    AS 'libsqlextproc', 'matchesRE'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.matchesre(text, text, integer) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.matchesre(text, text, integer) TO :"u";

CREATE OR REPLACE FUNCTION public.firstindex(t text, sub text, start integer) RETURNS integer
    AS 'libsqlextproc', 'firstIndex'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.firstindex(text, text, integer) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.firstindex(text, text, integer) TO :"u";

CREATE OR REPLACE FUNCTION public.lastindex(t text, sub text, start integer) RETURNS integer
    AS 'libsqlextproc', 'lastIndex'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.lastindex(text, text, integer) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.lastindex(text, text, integer) TO :"u";

CREATE OR REPLACE FUNCTION public.getversion() RETURNS text
    AS 'libsqlextproc', 'getVersion'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.getversion() FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.getversion() TO :"u";

CREATE OR REPLACE FUNCTION public.getversionstring() RETURNS text
    AS 'libsqlextproc', 'getVersionString'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.getversionstring() FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.getversionstring() TO :"u";

CREATE OR REPLACE FUNCTION public.geterrorstring() RETURNS text
    AS 'libsqlextproc', 'getErrorString'
    LANGUAGE C CALLED ON NULL INPUT VOLATILE PARALLEL UNSAFE;
REVOKE ALL ON FUNCTION public.geterrorstring() FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.geterrorstring() TO :"u";

