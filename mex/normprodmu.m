%NORMPRODMU  Product moment of a normal vector with a mean, in double precision.
%   M = NORMPRODMU(MU, SIGMA, S) returns E[x(1)^S(1) * ... * x(n)^S(n)] for
%   x ~ N(MU, SIGMA), where n is the number of rows of SIGMA.
%
%   The moment is the finite sum
%     sum_v (-1)^(v_1+...+v_n) C(S_1,v_1)...C(S_n,v_n) a_S(h),  h = S/2 - v,
%   over 0 <= v_k <= S_k, where a_k = E[(h'x)^k]/k! follows a_0 = 1,
%   a_1 = h'*MU and a_k = (h'*SIGMA*h * a_(k-2) + h'*MU * a_(k-1)) / k.
%
%   MU     n means (real, full, double).
%   SIGMA  n-by-n covariance matrix (real, full, double; symmetric).
%   S      n exponents, rounded to the nearest integers (halves away from zero);
%          they must round to nonnegative integers.
%
%   M = NORMPRODMU(MU, SIGMA, S, 'Threads', K) sums the terms in fixed blocks on K threads
%   (K = 0: every core) and adds the block sums in order, so the result is the
%   same for every K; it differs from the default order only by rounding.
%   Ctrl-C stops a long call with the error mvnmoments:interrupted.
%
%   Example:
%     normprodmu(1, 1, 2)   % mu^2 + sigma^2 = 2
%
%   See also NORMPRODMUX, NORMPROD, NORMPRODX.
