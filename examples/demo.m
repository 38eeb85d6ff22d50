% A few moments beside the values known for them in closed form.
% Run after building:  octave-cli --path build/mex examples/demo.m

S = [2 1; 1 3];
% normprod(1, 80) sums in binary64 and cancels nearly all its digits; the call warns about
% that (mvnmoments:inaccurate). Here the warning waits until the table has shown why.
quiet = warning("off", "mvnmoments:inaccurate");
[binary64, info] = normprod(1, 80);
warning(quiet);
moments = {
  "normprod(S, [1 1])       E[x1 x2] = S(1,2)",         normprod(S, [1 1]),                 1
  "normprod(S, [2 2])       S11 S22 + 2 S12^2",         normprod(S, [2 2]),                 8
  "normprodx(2, 6)          15 sigma^6",                normprodx(2, 6),                    120
  "normprodmu(1, 1, 2)      mu^2 + sigma^2",            normprodmu(1, 1, 2),                2
  "normprodmux([1 2], S, [1 1])  S12 + mu1 mu2",        normprodmux([1 2], S, [1 1]),       3
  "normprodmux(1, 1, 4)     mu^4 + 6 mu^2 + 3",         normprodmux(1, 1, 4),               10
  "normprodx(1, 80)         79*77*...*3*1",             normprodx(1, 80),                   hex2num("4c296b31270cd062")
  "normprod(1, 80)          the same in binary64",      binary64,                           hex2num("4c296b31270cd062")
  "normprod(1, 80, 'Precision', 'exact')",              normprod(1, 80, "Precision", "exact"), hex2num("4c296b31270cd062")
  "formprod([1 2; 2 3], 1)  E[x'Ax] = trace(A)",        formprod([1 2; 2 3], 1),            4
  "formprod(cat(3, I, diag([1 2])), [1 1])  12",        formprod(cat(3, eye(2), diag([1 2])), [1 1]), 12
  "formprodmu(1, 1, 2)      E[x^4], x ~ N(1, 1)",       formprodmu(1, 1, 2),                10
};
printf("%-48s %24s %24s\n", "moment", "computed", "known");
for k = 1:size(moments, 1)
  printf("%-48s %24.17g %24.17g\n", moments{k, :});
end
printf("\nnormprod sums in binary64 and loses digits to cancellation at high orders: for\n");
printf("normprod(1, 80) the sum cancels %.0f bits, and its error, %.3g, leaves %d digits\n",
       info.cancellation_bits, info.error_bound, floor(-log10(info.error_bound / abs(binary64))));
printf("certain. normprodx keeps every intermediate in binary128 and rounds once; 'Precision',\n");
printf("'exact' gives the correctly rounded moment, and is faster than binary128 on almost every\n");
printf("product moment (docs/mathematics.md, \"Which precision to pick\"). The warning a call\n");
printf("gives when fewer than 8 digits are certain:\n\n");
normprod(1, 80);
