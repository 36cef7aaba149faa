#pragma once
// Written by write_seeds.cpp with the seeds in corpus/minisign/: the key that
// signed them (its secret key was not kept) and what it signed.
#include <string_view>

constexpr std::string_view kTrustedKey = R"seed(untrusted comment: minisign public key 7694C6DDD58A19AD
RWStGYrV3caUdtkVLXq08xnuiUFUkW/S35r9SM7SXR1X6cXxqXCipkzc
)seed";
constexpr std::string_view kSignedText = R"seed(fetchwell-release-manifest 1
serial	1797549829
created	1797549829
expires	1800141829
file	Fetchwell/Fetchwell_20261201.txt	7	196c23750e800642e7c008dc0416536449f295069c8161c23283c86334f8d251	878ec3cebea5b2c1ee4c0becdb00d3d3
file	Quarrix/V12/main/Quarrix_20261201.zip	553	75521a6bd4aca719cb270671554877e2ffdc203c59af1d72ad93d73e68f28367	44a40e52dbd60b49f50d3a143e1dc823
zip	213	264	4
entry	Quarrix.exe	0	92ed7784	7	7	0	1310ca2c8932dbd118668bd97442558a3e1f546b5e15c69699dfbd6024f548d8
entry	data/	0	00000000	0	0	57	
entry	data/empty.txt	0	00000000	0	0	101	e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855
entry	data/notes.txt	0	d6d8d23e	6	6	154	444e0fffbd825e9610ff5b199485707a0c895339ae80c15cc8a8aee41b106fda
)seed";
constexpr std::string_view kStatement = R"seed(untrusted comment: minisign public key 1A73DE93C2324727
RWQnRzLCk95zGqRNHmA805H4Cuyej/KE2R0dzO2yyPr4wQPp0uhOngI0
)seed";
