// The real content decoders: "gzip" (also under its old name "x-gzip",
// which is not offered), "deflate", "br" and "zstd". A program that wants
// compressed answers registers them once, before it creates its clients,
// and sets httpoEnableContentCoding on each client that is to offer them:
//
//   RegisterContentDecoders();
//   THttpCli cli;
//   cli.SetOptions(cli.Options().Include(httpoEnableContentCoding));
//
// A client then sends "Accept-Encoding: gzip, deflate, br, zstd" and its
// receiving stream and document-data event get the decoded document.
#pragma once

// Registers each decoder once, however often it is called.
void RegisterContentDecoders();
