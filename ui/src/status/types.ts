/** One row of the standard table: a status the user can choose, sent as an XMPP show value. */
export interface StandardStatus {
  /** Stored in the user's own presence and sent in the "veltra:standard" element. */
  readonly id: string;
  readonly label: string;
  /** Icon file name; its stem is the icon key. */
  readonly file: string;
  /** XMPP show value; "online" means no show element. */
  readonly show: string;
  /** Sent as the status text when the user has none, and recognised in a plain status text. */
  readonly statusText?: string;
}

/** One row of the extended table: a picture with a caption. */
export interface XStatus {
  readonly id: string;
  readonly file: string;
  readonly label: string;
}
